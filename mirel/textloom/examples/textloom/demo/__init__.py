"""Example: sketchpad registers a marked-up sample of "show interface" output
for brume at import, and prints nothing."""

"""The demonstration for the test framework.

rehearsal: a test script for the framework's harness (fill, check and a
    table parse on one device, compared with a Tcl reference parse).
understudy: the same script, working through a connection opened under the
    alias "myuut".
errand, courier: jobs whose main() runs rehearsal through the framework's
    job runner, for a pellam or a brume device.
rehearsal_mktl: the commands and tags they use, registered at import.

Importing a script or a job runs no section and no job; help() of each
gives its parameters.
"""

"""Examples of textloom at work: see mirel.textloom.examples.textloom."""

"""Examples that do their work at import, on mock devices, without the test
framework: specimen (a subclass of oper_fill_tabular with converters and a
clean-up hook) and phrasebook (command templates rendered per OS).  Import
each in a fresh interpreter: a second import does nothing."""

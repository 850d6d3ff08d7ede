"""Examples of textloom at work, one package per setting.

orVexStandaloneUt: specimen (a subclass of oper_fill_tabular) and phrasebook
    (command templates), which do their work at import, on mock devices,
    without the test framework.
demo: sketchpad, which registers a marked-up sample output at import.
orVex: the demonstration for the test framework: the test scripts rehearsal
    and understudy, the jobs errand and courier, and rehearsal_mktl, the
    registrations they use.

help() of each module says what it shows.
"""

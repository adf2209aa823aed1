# Included by ctest after the unit tests are listed: time-outs of single tests.

# A hub answer of 16 MiB reads in seconds in one pass (under the sanitizers too);
# a reader slower than linear would take hours over it, and is stopped here.
set_tests_properties(Hub.AnswersUpToTheCapAreReadInOnePass PROPERTIES TIMEOUT 300)

# The script view looks a declaration's type up once, not in every name the
# layout lists; a scan per declaration would take hours over this scenario.
set_tests_properties(StoredSourceIndex.DeclarationsLookUpTheirTypeOnce PROPERTIES TIMEOUT 120)

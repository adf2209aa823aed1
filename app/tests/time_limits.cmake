# Included by ctest after the unit tests are listed: time-outs of single tests.

# A hub answer of 16 MiB reads in seconds in one pass (under the sanitizers too);
# a reader slower than linear would take hours over it, and is stopped here.
set_tests_properties(Hub.AnswersUpToTheCapAreReadInOnePass PROPERTIES TIMEOUT 300)

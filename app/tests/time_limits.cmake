# Included by ctest after the unit tests are listed: time-outs of single tests.

# A hub answer of 16 MiB reads in seconds in one pass (under the sanitizers too);
# a reader slower than linear would take hours over it, and is stopped here.
set_tests_properties(Hub.AnswersUpToTheCapAreReadInOnePass PROPERTIES TIMEOUT 300)

# A tag path of 37 MiB is cut in one pass, in seconds; a search of the full
# path for its parts would take ten minutes over it.
set_tests_properties(CatalogBuild.LongPathsAreCutInOnePass PROPERTIES TIMEOUT 120)

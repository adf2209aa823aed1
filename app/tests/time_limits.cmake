# Included by ctest after the unit tests are listed: time-outs of single tests.

# A hub answer of 16 MiB reads in seconds in one pass (under the sanitizers too);
# a reader slower than linear would take hours over it, and is stopped here.
set_tests_properties(Hub.AnswersUpToTheCapAreReadInOnePass PROPERTIES TIMEOUT 300)

# The script view looks a declaration's type up once, not in every name the
# layout lists; a scan per declaration would take hours over this scenario.
set_tests_properties(StoredSourceIndex.DeclarationsLookUpTheirTypeOnce PROPERTIES TIMEOUT 120)

# Each object's keys are held in a hash set keyed with a secret, so that an
# edits.json of 100,000 keys reads in about two seconds (under the sanitizers);
# a hash that sends every key to one bucket takes minutes, and is stopped here.
set_tests_properties(ProjectFolderInput.WideObjectsReadInLinearTime PROPERTIES TIMEOUT 60)

# A tag path of 37 MiB is cut in one pass, in seconds; a search of the full
# path for its parts would take ten minutes over it.
set_tests_properties(CatalogBuild.LongPathsAreCutInOnePass PROPERTIES TIMEOUT 120)

# A replacement image of 1 x 16,777,216 pixels is scaled one axis at a time, its
# work about its pixels per mip, in seconds; summing each output pixel's box
# would cost the output's width times the source's height per mip, an hour.
set_tests_properties(TextureSwap.AnImageWithinThePixelLimitSwapsHoweverItIsStored PROPERTIES TIMEOUT 600)

# Included by ctest after the unit tests are listed: time-outs of single tests.

# The compiler finds parameters and overloads by name in one lookup each; a
# scan per lookup would take hours over these sources, and is stopped here.
set_tests_properties(ScriptCompiler.ParametersAreFoundByName ScriptCompiler.ScriptCallsFindTheirOverloadByName
  PROPERTIES TIMEOUT 120)

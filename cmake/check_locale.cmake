# Stops the build when IN, a file of the page's message catalogue, is not a JSON object (dotted
# keys -> texts): the program would otherwise carry a catalogue without texts and fall back to
# English without a word.
file(READ ${IN} text)
string(JSON kind ERROR_VARIABLE error TYPE "${text}")
if(NOT error STREQUAL "NOTFOUND")
  message(FATAL_ERROR "${IN} is not JSON: ${error}")
endif()
if(NOT kind STREQUAL "OBJECT")
  message(FATAL_ERROR "${IN} must hold a JSON object of texts, not ${kind}")
endif()

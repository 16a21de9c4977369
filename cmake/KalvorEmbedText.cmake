# Writes a text file as a C header holding it in one array, so that a
# program carries the text and needs no file at run time:
#
#   cmake -DIN=FILE -DOUT=HEADER -DSYMBOL=NAME [-DREPLACE=FROM|TO,FROM|TO...]
#         -P KalvorEmbedText.cmake
#
# HEADER defines "static const char NAME[]", the text with each FROM
# replaced by its TO and a terminating NUL. Run by kalvor_embed_text()
# (KalvorPrograms.cmake) whenever FILE changes. Without SYMBOL, OUT is the
# text itself with the replacements made (kalvor_served_text()).
file(READ "${IN}" text)
string(REPLACE "," ";" pairs "${REPLACE}")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "|" bar)
  string(SUBSTRING "${pair}" 0 ${bar} from)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${pair}" ${after} -1 to)
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
if(NOT SYMBOL)
  file(WRITE "${OUT}" "${text}")
  return()
endif()
file(WRITE "${OUT}.text" "${text}")
file(READ "${OUT}.text" hex HEX)
file(REMOVE "${OUT}.text")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.new" "/* Generated from ${name} by cmake/KalvorEmbedText.cmake; do not edit. */\n"
  "static const char ${SYMBOL}[] = {\n${bytes}0x00};\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

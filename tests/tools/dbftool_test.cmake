# Compares a file's bytes with a text's (file(READ) as text would fold CR LF).
function(expect_file_bytes path text)
  file(WRITE ${path}.expected "${text}")
  file(READ ${path} got HEX)
  file(READ ${path}.expected want HEX)
  if(NOT got STREQUAL want)
    file(READ ${path} shown)
    message(FATAL_ERROR "${path} holds:\n${shown}\nexpected:\n${text}")
  endif()
endfunction()

# Creates a table from CSV rows with dbftool, reads it back, and checks the failure paths.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/rows.csv "NAME,PRICE,BORN,OK,NOTE\r\nDOLIPRANE,2.18,2001-06-15,T,\"a, b\"\r\n\"SAY \"\"HI\"\"\",-3.5,,F,\r\n")
execute_process(COMMAND ${DBFTOOL} create ${WORK}/t.dbf NAME:C:12 PRICE:N:8:2 BORN:D:8 OK:L:1 NOTE:C:10 --from ${WORK}/rows.csv
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "create failed: ${err}")
endif()
# Read the output from a file: execute_process would turn CR LF into LF.
execute_process(COMMAND ${DBFTOOL} csv ${WORK}/t.dbf OUTPUT_FILE ${WORK}/out.csv RESULT_VARIABLE rc)
expect_file_bytes(${WORK}/out.csv
  "NAME,PRICE,BORN,OK,NOTE\r\nDOLIPRANE,2.18,2001-06-15,T,\"a, b\"\r\n\"SAY \"\"HI\"\"\",-3.50,,F,\r\n")
execute_process(COMMAND ${DBFTOOL} info ${WORK}/t.dbf OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Level: dBase IV" OR NOT out MATCHES "Records: 2" OR NOT out MATCHES "PRICE +N +8  2")
  message(FATAL_ERROR "info gave:\n${out}")
endif()

# A value that does not fit names its row and field; the creation is all or nothing, so no
# table (nor a temporary file) is left behind.
file(WRITE ${WORK}/bad.csv "NAME,PRICE\nOK,1\nTOO BIG,123456789\n")
execute_process(COMMAND ${DBFTOOL} create ${WORK}/bad.dbf NAME:C:10 PRICE:N:6:2 --from ${WORK}/bad.csv
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "row 3, field PRICE")
  message(FATAL_ERROR "expected a row 3 / PRICE error, got rc=${rc}: ${err}")
endif()
file(GLOB left ${WORK}/bad.*)
if(NOT left STREQUAL "${WORK}/bad.csv")
  message(FATAL_ERROR "a failed create left files behind: ${left}")
endif()

# Errors go to standard error with a non-zero status.
execute_process(COMMAND ${DBFTOOL} info ${WORK}/missing.dbf RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "file not found")
  message(FATAL_ERROR "missing file: rc=${rc} ${err}")
endif()
execute_process(COMMAND ${DBFTOOL} create ${WORK}/t.dbf NAME:C:12 RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "create over an existing table must fail")
endif()

# A code page 866 table exports its Cyrillic letters and memo texts as UTF-8, whatever the
# program's own code page.
file(WRITE ${WORK}/cy.csv "NOM,NOTE\nПривет,Длинный текст\nplain,\n")
execute_process(COMMAND ${DBFTOOL} create ${WORK}/cy.dbf --codepage 866 NOM:C:10 NOTE:M:10 --from ${WORK}/cy.csv
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "create 866 failed: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LANG=C VELMORA_ACP=1252 ${DBFTOOL} csv ${WORK}/cy.dbf
                OUTPUT_FILE ${WORK}/cy.out RESULT_VARIABLE rc)
expect_file_bytes(${WORK}/cy.out "NOM,NOTE\r\nПривет,Длинный текст\r\nplain,\r\n")
execute_process(COMMAND ${DBFTOOL} info ${WORK}/cy.dbf OUTPUT_VARIABLE out)
if(NOT out MATCHES "Code page: 866" OR NOT out MATCHES "Memo file: length-prefixed form, block size 512")
  message(FATAL_ERROR "info of the 866 table:\n${out}")
endif()
# A character the table cannot hold is refused with its row and field.
file(WRITE ${WORK}/fr.csv "NOM\nété\n")
execute_process(COMMAND ${DBFTOOL} create ${WORK}/fr.dbf --codepage 866 NOM:C:10 --from ${WORK}/fr.csv
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "row 2, field NOM")
  message(FATAL_ERROR "an accent in an 866 table: rc=${rc} ${err}")
endif()

# eval prints the result kind and width, then one value per record; --filter keeps the
# records for which the condition holds; a compile error is the engine's message.
execute_process(COMMAND ${DBFTOOL} eval ${WORK}/t.dbf "UPPER(NAME) + DTOS(BORN)" OUTPUT_FILE ${WORK}/eval.out RESULT_VARIABLE rc)
expect_file_bytes(${WORK}/eval.out "Result: string, width 20\nDOLIPRANE   20010615\nSAY \"HI\"    18991230\n")
execute_process(COMMAND ${DBFTOOL} eval ${WORK}/t.dbf "PRICE >= 0 AND OK" OUTPUT_FILE ${WORK}/eval2.out)
expect_file_bytes(${WORK}/eval2.out "Result: boolean, width 1\nT\nF\n")
execute_process(COMMAND ${DBFTOOL} csv ${WORK}/t.dbf --filter "PRICE >= 1" OUTPUT_FILE ${WORK}/filter.out)
expect_file_bytes(${WORK}/filter.out "NAME,PRICE,BORN,OK,NOTE\r\nDOLIPRANE,2.18,2001-06-15,T,\"a, b\"\r\n")
execute_process(COMMAND ${DBFTOOL} eval ${WORK}/t.dbf "PRICE >=" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "Argument type mismatch")
  message(FATAL_ERROR "a broken expression: rc=${rc} ${err}")
endif()

# Index files: tags built, kept in order, checked; records written in index order.
file(WRITE ${WORK}/ix.csv "NAME,QTY\nPEAR,3\nAPPLE,10\nFIG,1\nAPPLE,2\n")
execute_process(COMMAND ${DBFTOOL} create ${WORK}/IX.DBF NAME:C:10 QTY:N:5:0 --from ${WORK}/ix.csv RESULT_VARIABLE rc)
foreach(args "BYNAME;NAME" "BYQTY;QTY;--descending" "UNAME;NAME;--unique" "X;UPPER(NAME)+STR(QTY,3);--ndx;${WORK}/both.ndx")
  execute_process(COMMAND ${DBFTOOL} index ${WORK}/IX.DBF ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "index ${args}: ${err}")
  endif()
endforeach()
if(NOT EXISTS ${WORK}/IX.MDX)
  message(FATAL_ERROR "no production index IX.MDX")
endif()
execute_process(COMMAND ${DBFTOOL} check ${WORK}/IX.DBF --ndx ${WORK}/both.ndx OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "ok")
  message(FATAL_ERROR "check: ${out}")
endif()
execute_process(COMMAND ${DBFTOOL} csv ${WORK}/IX.DBF --order BYQTY OUTPUT_FILE ${WORK}/byqty.out)
expect_file_bytes(${WORK}/byqty.out "NAME,QTY\r\nAPPLE,10\r\nPEAR,3\r\nAPPLE,2\r\nFIG,1\r\n")
execute_process(COMMAND ${DBFTOOL} csv ${WORK}/IX.DBF --order UNAME OUTPUT_FILE ${WORK}/uname.out)
expect_file_bytes(${WORK}/uname.out "NAME,QTY\r\nAPPLE,10\r\nFIG,1\r\nPEAR,3\r\n")
execute_process(COMMAND ${DBFTOOL} csv ${WORK}/IX.DBF --order ${WORK}/both.ndx OUTPUT_FILE ${WORK}/both.out)
expect_file_bytes(${WORK}/both.out "NAME,QTY\r\nAPPLE,2\r\nAPPLE,10\r\nFIG,1\r\nPEAR,3\r\n")
# A key gone stale is found; reindex mends it.
file(READ ${WORK}/IX.DBF hex HEX)
string(REPLACE "2050454152" "205a454152" hex "${hex}")  # " PEAR" -> " ZEAR"
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${WORK}/IX.DBF)
execute_process(COMMAND ${DBFTOOL} check ${WORK}/IX.DBF OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT out MATCHES "stale key")
  message(FATAL_ERROR "check did not notice the changed record: ${out}")
endif()
execute_process(COMMAND ${DBFTOOL} reindex ${WORK}/IX.DBF RESULT_VARIABLE rc)
execute_process(COMMAND ${DBFTOOL} check ${WORK}/IX.DBF OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "after reindex: ${out}")
endif()

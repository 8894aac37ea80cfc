# The font catalogue: pure rules on synthetic pairs, fontconfig against fixture fonts, and the
# process-wide catalogue (its own executable, since it is built once per process) from
# fontconfig on Linux and from the real registry on Windows.
quiverly_add_test(test_fonts SOURCES test_fonts.cpp LIBS quiverly_fonts)
if(WIN32)
  quiverly_add_test(test_fonts_registry SOURCES test_fonts_registry.cpp LIBS quiverly_fonts)
else()
  quiverly_add_test(test_fonts_fontconfig SOURCES test_fonts_fontconfig.cpp LIBS quiverly_fonts)
  quiverly_add_test(test_fonts_process SOURCES test_fonts_process.cpp LIBS quiverly_fonts)
endif()

# The font catalogue: pure rules on synthetic pairs, fontconfig against fixture fonts, and the
# process-wide catalogue (its own executable, since it is built once per process).
quiverly_add_test(test_fonts SOURCES test_fonts.cpp test_fonts_fontconfig.cpp LIBS quiverly_fonts)
quiverly_add_test(test_fonts_process SOURCES test_fonts_process.cpp LIBS quiverly_fonts)

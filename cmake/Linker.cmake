# Link with lld when it is installed: dozens of large test programs are linked, and lld
# links them several times faster than the default bfd linker.
find_program(KELMORA_LLD ld.lld)
if(KELMORA_LLD)
  add_link_options(-fuse-ld=lld)
  # Keep the compiler's start-up, hot and cold code in sections of their own, as the bfd
  # linker does: a program's static initialisers otherwise lie one in each object's code,
  # and running them at start pulls most of the program's code into memory.
  add_link_options(-Wl,-z,keep-text-section-prefix)
endif()

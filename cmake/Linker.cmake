# Link with lld when it is installed: dozens of large test programs are linked, and lld
# links them several times faster than the default bfd linker.
find_program(KELMORA_LLD ld.lld)
if(KELMORA_LLD)
  add_link_options(-fuse-ld=lld)
endif()

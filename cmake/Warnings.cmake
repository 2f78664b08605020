# Warning flags applied to every Kelmora target through kelmora_set_warnings().
function(kelmora_set_warnings target)
  # Designated initialisers that leave defaulted members out are how we build option
  # structs; g++ 12 would flag every one of them.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(KELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# In a unity build every source is an included file, so g++ takes each file's own
# anonymous-namespace types for a header's and warns about every class that holds one.
if(CMAKE_UNITY_BUILD)
  add_compile_options(-Wno-subobject-linkage)
endif()

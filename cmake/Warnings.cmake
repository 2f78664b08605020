# Warning flags applied to every Kelmora target through kelmora_set_warnings().
function(kelmora_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

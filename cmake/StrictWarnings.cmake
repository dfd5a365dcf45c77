# vexolan_strict_warnings(<target>...): the warnings the library is kept
# clean of, turned on as errors for each target's own sources. Implicit
# narrowing and sign changes, shadowed names, a switch over an enum that
# leaves out an enumerator, and C-style casts each once hid a wire-format
# fault in code like this; headers of Qt and other imported targets come in
# as system headers and are not judged. Every other warning stays under
# VEXOLAN_WERROR.
function(vexolan_strict_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE
      -Wconversion -Wsign-conversion -Wshadow -Wswitch-enum -Wold-style-cast
      -Werror=conversion -Werror=sign-conversion -Werror=shadow -Werror=switch-enum
      -Werror=old-style-cast)
  endforeach()
endfunction()

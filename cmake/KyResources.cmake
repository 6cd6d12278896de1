# Resource scripts for the Linux builds over the Win32 stand-in: compiled by the Windows
# resource compiler into a .res file that the stand-in's resource calls read.
include_guard(GLOBAL)

# ky_compile_res(<output.res> <script.rc> [INCLUDES <dirs...>] [DEPENDS <files...>])
# The stand-in's headers are always on the include path; the script's own directory is
# the working directory, so the paths inside it are relative to it.
function(ky_compile_res output script)
  cmake_parse_arguments(ARG "" "" "INCLUDES;DEPENDS" ${ARGN})
  find_program(KY_WINDRES i686-w64-mingw32-windres REQUIRED)
  find_program(KY_CPP cpp REQUIRED)
  get_filename_component(script ${script} ABSOLUTE)
  get_filename_component(script_dir ${script} DIRECTORY)
  set(includes "")
  foreach(dir ${ARG_INCLUDES} ${PROJECT_SOURCE_DIR}/platform/win32/include)
    list(APPEND includes -I ${dir})
  endforeach()
  get_filename_component(name ${output} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${KY_WINDRES} --preprocessor=${KY_CPP} --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
            ${includes} --input-format=rc --output-format=res -o ${output} ${script}
    WORKING_DIRECTORY ${script_dir}
    DEPENDS ${script} ${ARG_DEPENDS}
    COMMENT "Compiling the resources ${name}")
endfunction()

# Hand-offs to other programs and the small commands around them: the Terminal
# (with the shell profile snippet), the desktop's file browser, Tracker add-ons,
# the help pages, the About box and emptying the Trash. No widgets: dialogs go
# through the platform's alerts. Included from src/app/CMakeLists.txt.
include_guard(GLOBAL)

set(PANTREL_SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(pantrel_shell STATIC
  ${PANTREL_SHELL_DIR}/ShellProfile.cpp
  ${PANTREL_SHELL_DIR}/Terminal.cpp
  ${PANTREL_SHELL_DIR}/AddOns.cpp
  ${PANTREL_SHELL_DIR}/HelpPages.cpp
  ${PANTREL_SHELL_DIR}/AboutBox.cpp
  ${PANTREL_SHELL_DIR}/TrashCommand.cpp
  ${PANTREL_SHELL_DIR}/RestoreCommand.cpp)
target_link_libraries(pantrel_shell PUBLIC pantrel_fileops pantrel_settings pantrel_platform Qt6::Core ${CMAKE_DL_LIBS})

# The help pages live beside the program file (build/pantrel).
if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(PANTREL_HELP_OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
else()
  set(PANTREL_HELP_OUTPUT ${CMAKE_BINARY_DIR})
endif()
file(GLOB PANTREL_HELP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/help/*.html)
set(PANTREL_HELP_COPIES)
foreach(page IN LISTS PANTREL_HELP_SOURCES)
  get_filename_component(page_name ${page} NAME)
  add_custom_command(
    OUTPUT ${PANTREL_HELP_OUTPUT}/${page_name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page} ${PANTREL_HELP_OUTPUT}/${page_name}
    DEPENDS ${page}
    COMMENT "Help page ${page_name}")
  list(APPEND PANTREL_HELP_COPIES ${PANTREL_HELP_OUTPUT}/${page_name})
endforeach()
add_custom_target(pantrel_help_pages ALL DEPENDS ${PANTREL_HELP_COPIES})
# For the tests, which look at the pages and copy them beside their own program.
set(PANTREL_HELP_OUTPUT ${PANTREL_HELP_OUTPUT} CACHE INTERNAL "folder of the copied help pages")
set(PANTREL_HELP_SOURCES ${PANTREL_HELP_SOURCES} CACHE INTERNAL "the help pages")
add_dependencies(pantrel_shell pantrel_help_pages)

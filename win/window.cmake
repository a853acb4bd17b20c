# The native window over the update core (window.h): a static library the
# Windows program links, with the window's services (window_services.h).
# Until the update core builds for Windows on its own, it is compiled here
# from its sources, for the window and its tests only; its history file is
# not written in that build (window_core_fallback.cpp).
if(NOT TARGET varnok_update)
  if(NOT TARGET varnok_gates)
    add_library(varnok_gates STATIC ${PROJECT_SOURCE_DIR}/update/gates.cpp)
    target_include_directories(varnok_gates PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(varnok_gates PUBLIC varnok_drive varnok_package)
  endif()
  set(update_sources run view endings history progress console_text evaluation update_sequence transfer completion)
  list(TRANSFORM update_sources PREPEND ${PROJECT_SOURCE_DIR}/update/)
  list(TRANSFORM update_sources APPEND .cpp)
  add_library(varnok_update STATIC ${update_sources} ${CMAKE_CURRENT_SOURCE_DIR}/window_core_fallback.cpp)
  target_include_directories(varnok_update PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(varnok_update PRIVATE VARNOK_VERSION="${PROJECT_VERSION}")
  # The core names its box flags as the system's header does.
  target_compile_options(varnok_update PRIVATE -include ${CMAKE_CURRENT_SOURCE_DIR}/window_core_fallback.h)
  target_link_libraries(varnok_update PUBLIC varnok_gates varnok_identity varnok_package varnok_drive varnok_platform)
endif()

add_library(varnok_window STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window_services_stub.cpp)
target_include_directories(varnok_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(varnok_window PUBLIC varnok_update user32 gdi32 comctl32)

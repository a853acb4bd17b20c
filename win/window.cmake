# The native window over the update core (window.h): a static library the
# Windows program links, with the program's own services (window_services.h).
add_library(varnok_window STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window_services.cpp)
target_include_directories(varnok_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(varnok_window PUBLIC varnok_win user32 gdi32 comctl32)

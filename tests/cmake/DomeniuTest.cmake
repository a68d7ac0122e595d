# cmake -DKOLVI_DOMENIU=<d> -DASTEPTAT=<reversed domain> -P DomeniuTest.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Domeniu.cmake)
if(NOT KOLVI_DOMENIU_INVERS STREQUAL ASTEPTAT)
  message(FATAL_ERROR "'${KOLVI_DOMENIU_INVERS}' in loc de '${ASTEPTAT}'")
endif()

# Data conversion tools: BLF, DBC, C code generation and UDS extraction in the core, their tabs in the GUI.
target_sources(kestrel_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/blfreader.h ${CMAKE_CURRENT_LIST_DIR}/blfreader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blfconverter.h ${CMAKE_CURRENT_LIST_DIR}/blfconverter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbcparser.h ${CMAKE_CURRENT_LIST_DIR}/dbcparser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbccsvwriter.h ${CMAKE_CURRENT_LIST_DIR}/dbccsvwriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ccodegenerator.h ${CMAKE_CURRENT_LIST_DIR}/ccodegenerator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/udspackageextractor.h ${CMAKE_CURRENT_LIST_DIR}/udspackageextractor.cpp)
target_sources(kestrel_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/conversionprogress.h ${CMAKE_CURRENT_LIST_DIR}/conversionprogress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blfconvertwidget.h ${CMAKE_CURRENT_LIST_DIR}/blfconvertwidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blfconvertwidget.ui
    ${CMAKE_CURRENT_LIST_DIR}/dbcconvertwidget.h ${CMAKE_CURRENT_LIST_DIR}/dbcconvertwidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dbcconvertwidget.ui
    ${CMAKE_CURRENT_LIST_DIR}/datahandlewidget.h ${CMAKE_CURRENT_LIST_DIR}/datahandlewidget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/datahandlewidget.ui)

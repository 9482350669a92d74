# k7records: the journal read by its column names, forwarded to PostgreSQL, and the line's report.
# libpq rather than Qt SQL's driver: it takes any connection URI with all its parameters, reads
# ~/.pgpass, PGPASSWORD and PGPASSFILE itself, and lets every wait end at a deadline.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/k7_units.sql)
file(READ ${CMAKE_CURRENT_LIST_DIR}/k7_units.sql K7_UNITS_SQL)
configure_file(${CMAKE_CURRENT_LIST_DIR}/recordsql.h.in ${CMAKE_CURRENT_BINARY_DIR}/records/recordsql.h
               @ONLY)

add_library(k7records STATIC
    ${CMAKE_CURRENT_LIST_DIR}/journalreader.cpp ${CMAKE_CURRENT_LIST_DIR}/journalreader.h
    ${CMAKE_CURRENT_LIST_DIR}/pgconnection.cpp ${CMAKE_CURRENT_LIST_DIR}/pgconnection.h
    ${CMAKE_CURRENT_LIST_DIR}/recordschema.cpp ${CMAKE_CURRENT_LIST_DIR}/recordschema.h
    ${CMAKE_CURRENT_LIST_DIR}/recordforwarder.cpp ${CMAKE_CURRENT_LIST_DIR}/recordforwarder.h
    ${CMAKE_CURRENT_LIST_DIR}/linereport.cpp ${CMAKE_CURRENT_LIST_DIR}/linereport.h)
target_include_directories(k7records PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/records)
target_link_libraries(k7records PUBLIC Qt6::Core PRIVATE PkgConfig::LIBPQ k7platformcore)

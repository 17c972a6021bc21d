# cmake -DBUNDLE=<folder> -DFILES=<a;b;c> -P require-files.cmake
# Fails unless every listed file exists in the folder and is not empty.
foreach(name IN LISTS FILES)
    set(path "${BUNDLE}/${name}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "missing ${path}: build the plug-in target first")
    endif()
    file(SIZE "${path}" bytes)
    if(bytes EQUAL 0)
        message(FATAL_ERROR "empty ${path}")
    endif()
    message(STATUS "${path}: ${bytes} bytes")
endforeach()

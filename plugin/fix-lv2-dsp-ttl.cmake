# JUCE 7.0.5 writes the LV2 scale points of choice and boolean parameters
# normalised (i / (n - 1)), while their ranges and every patch:Set value are in
# the parameter's own units, where the i-th choice is i: renumber them 0, 1, 2, ...
# JUCE also writes the maker's e-mail as "foaf:mbox <>" when there is none, which
# hosts read as the address of dsp.ttl itself: that line is left out.
# Run after JUCE has written dsp.ttl; running it twice changes nothing.
file(READ "${TTL}" text)
# Semicolons and brackets would split or join CMake list items: hide them while working by line.
string(REPLACE ";" "<SEMI>" text "${text}")
string(REPLACE "[" "<OPEN>" text "${text}")
string(REPLACE "]" "<CLOSE>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(out "")
set(index 0)
foreach(line IN LISTS lines)
    if(line MATCHES "^\t\tfoaf:mbox <> <SEMI>$")
        continue()
    elseif(line MATCHES "^plug:")
        set(index 0)
    elseif(line MATCHES "^\t\trdf:value [-0-9.e]+ <SEMI>$")
        set(line "\t\trdf:value ${index} <SEMI>")
        math(EXPR index "${index} + 1")
    endif()
    string(APPEND out "${line}\n")
endforeach()
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "<SEMI>" ";" out "${out}")
string(REPLACE "<OPEN>" "[" out "${out}")
string(REPLACE "<CLOSE>" "]" out "${out}")
file(WRITE "${TTL}" "${out}")

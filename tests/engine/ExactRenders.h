// Every shared render from the exact build, both channels interleaved, by render name.
#pragma once

#include <map>
#include <string>
#include <vector>

std::map<std::string, std::vector<float>> exactRenders();

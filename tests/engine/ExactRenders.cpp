// The shared renders through the engine built with the C library's functions: this file and
// the engine it links are compiled with ORTL_EXACT_MATH and the namespace renamed, so one test
// program holds both builds (see tests/CMakeLists.txt).
#include "ExactRenders.h"

#include "RenderCases.h"

std::map<std::string, std::vector<float>> exactRenders()
{
    std::map<std::string, std::vector<float>> out;
    for (const auto& [name, r] : ortl::test::renders::cases())
    {
        const auto y = ortl::test::renders::render(r);
        std::vector<float>& v = out[name];
        v.reserve(2 * y.size());
        for (std::size_t i = 0; i < y.size(); ++i)
        {
            v.push_back(y.left[i]);
            v.push_back(y.right[i]);
        }
    }
    return out;
}

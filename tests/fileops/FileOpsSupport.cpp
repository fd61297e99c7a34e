#include "FileOpsSupport.h"

#include "support/Fixture.h"

namespace fileops_test {
std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& name : testsupport::ListNames(folder))
        if (name.rfind(".pantrel-", 0) == 0)
            out.push_back(name);
    return out;
}
} // namespace fileops_test

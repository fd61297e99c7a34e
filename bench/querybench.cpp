// querybench: runs one search with Pantrel's engine and prints the paths found,
// one per line, for query.sh.
//   querybench [--contains TEXT] [--size-ge BYTES] [--text TEXT] ROOT...
#include "query/QuerySearch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    QueryExpression expression;
    std::optional<std::string> text;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--contains") && i + 1 < argc)
            expression.name = NameTerm{NameOp::Contains, argv[++i]};
        else if (!std::strcmp(argv[i], "--size-ge") && i + 1 < argc)
            expression.size = SizeTerm{SizeOp::AtLeast, std::atoll(argv[++i])};
        else if (!std::strcmp(argv[i], "--text") && i + 1 < argc)
            text = argv[++i];
        else
            roots.push_back(argv[i]);
    }
    if (!expression.HasCriterion())
        expression.name = NameTerm{NameOp::IsNot, ""}; // every entry
    QuerySearch search(expression, roots, text);
    QueryOutcome outcome = search.Run([](std::vector<QueryFound>&& found) {
        for (const auto& f : found) {
            std::fwrite(f.path.data(), 1, f.path.size(), stdout);
            std::fputc('\n', stdout);
        }
    });
    return outcome.found >= 0 ? 0 : 1;
}

// asset_gen DIST OUT_CPP OUT_BLOB FUNCTION
// Writes the asset table of the files below DIST: OUT_CPP defines nuvrek::FUNCTION() and embeds
// OUT_BLOB, the compressed bodies. Fails (exit code 1) when a page holds inline code.
#include <cstdio>

#include "generator.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: asset_gen DIST OUT_CPP OUT_BLOB FUNCTION\n");
    return 2;
  }
  const auto status = nuvrek::asset_gen::generate(argv[1], {argv[2], argv[3], argv[4]});
  if (!status) {
    std::fprintf(stderr, "asset_gen: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}

# Writes OUT: a C++ source that defines cmd::qkd::LegalNotices(), the tree
# of every file below ROOT/licences with its bytes, paths relative to ROOT.
#   cmake -DROOT=... -DOUT=... -P embed_legal.cmake
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/licences/*)
list(SORT files)
set(body "")
set(entries "")
set(i 0)
foreach(f IN LISTS files)
  file(READ ${ROOT}/${f} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${i}[] = {${bytes} 0};\n")
  string(APPEND entries "      {\"${f}\", std::string_view(kFile${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from src/cmd/qkd/licences by embed_legal.cmake; do not edit.
#include \"cmd/qkd/legal.h\"

namespace cmd::qkd {
namespace {
${body}}  // namespace

const common::application::core::FileTree& LegalNotices() {
  static const common::application::core::FileTree tree({
${entries}  });
  return tree;
}

}  // namespace cmd::qkd
")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

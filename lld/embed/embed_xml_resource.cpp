// embed_xml_resource <xml> <cpp> <symbol>
// Writes a C++ source that defines lld::<symbol>, the bytes of the ASCII XML
// file <xml> as UTF-16LE text after the byte-order mark FF FE. The source is
// rewritten only when its text changes, so that nothing recompiles for an
// unchanged resource.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const char* path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's name alone goes into the comment: a source that named the
// folder of one clone would miss the compiler cache in every other.
std::string Source(const std::string& name, const std::string& xml, const char* symbol) {
  std::ostringstream out;
  out << "// Generated from " << name << "; do not edit.\n"
      << "#include <span>\n\n#include \"platform/types.h\"\n\n"
      << "namespace lld {\nnamespace {\nconst BYTE kBytes[] = {\n0xFF,0xFE,";
  static const char kHex[] = "0123456789abcdef";
  int column = 0;
  for (unsigned char byte : xml) {
    out << "0x" << kHex[byte >> 4] << kHex[byte & 0xF] << ",0x00,";
    if (++column == 12) {
      out << '\n';
      column = 0;
    }
  }
  out << "\n};\n}  // namespace\n"
      << "extern const std::span<const BYTE> " << symbol << "(kBytes);\n}  // namespace lld\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_xml_resource <xml> <cpp> <symbol>\n");
    return 2;
  }
  bool ok = false;
  const std::string xml = ReadFile(argv[1], ok);
  if (!ok) {
    std::perror(argv[1]);
    return 1;
  }
  for (std::string::size_type i = 0; i < xml.size(); ++i) {
    if (static_cast<unsigned char>(xml[i]) >= 0x80) {
      std::fprintf(stderr, "%s: byte %zu is not ASCII\n", argv[1], i);
      return 1;
    }
  }
  const std::string input = argv[1];
  const std::string text = Source(input.substr(input.find_last_of('/') + 1), xml, argv[3]);
  bool exists = false;
  if (ReadFile(argv[2], exists) == text && exists) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}

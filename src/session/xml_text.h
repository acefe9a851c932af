// Text for XML attribute values and element content. Names come from OMF
// files, which are untrusted: every one passes through here so that a quote,
// an angle bracket or a control byte cannot change the document's structure.
#pragma once

#include <string>
#include <string_view>

namespace omfsrc::session {

inline std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': case '\n': case '\r':
        out += "&#" + std::to_string(c) + ";";
        break;
      default:
        // XML 1.0 has no way to carry the other C0 controls at all, even as
        // character references; they become a visible replacement.
        if (c < 0x20 || c == 0x7f) out += '?';
        else out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace omfsrc::session

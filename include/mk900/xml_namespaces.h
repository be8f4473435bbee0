// The maker's web host of the XML namespace URIs that the scanner documents
// name ("<host>/xmlschemas/1.0/Scanner" and its siblings).
#pragma once

namespace mk900 {

inline constexpr char16_t kXmlNamespaceHost[] = u"http://www.halvorn.com";

}  // namespace mk900

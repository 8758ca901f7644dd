#pragma once
// Base64 (RFC 4648 alphabet, '=' padding) through OpenSSL's base64 filter.
#include <string>
#include <vector>

// Without one_line the text is broken into lines of 64 characters, each
// ended by "\n" (the last too); with one_line there is no line break.
std::string base64_encode(const void* data, unsigned len, bool one_line);

// Decodes in single-line mode when text holds no "\n", in line mode
// otherwise. out is resized to text's length and the decoded bytes are
// written at its front; returns their number (0 or -1 when nothing decodes).
int base64_decode(const std::string& text, std::vector<unsigned char>& out);

// A program outside the project that uses the installed library.
#include <iostream>
#include <string>

#include "xmpmeta/external/strings/escaping.h"

int main() {
  std::string encoded;
  if (!xmpmeta::EncodeBase64("VR", &encoded) || encoded != "VlI") {
    std::cerr << "unexpected Base64 text: " << encoded << "\n";
    return 1;
  }
  std::cout << "consumer OK\n";
  return 0;
}

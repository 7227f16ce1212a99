#include "env/image_repository.h"

#include "core/text_trim.h"

namespace korvalen {

std::string imageRepository(std::string_view reference) {
  std::string text = trimSpace(reference);
  // The digest goes first: it holds a ":" of its own ("@sha256:...").
  text = text.substr(0, text.find('@'));
  // After the last "/", so that a registry's ":port" is already gone.
  if (std::size_t slash = text.rfind('/'); slash != std::string::npos) {
    text.erase(0, slash + 1);
  }
  return text.substr(0, text.find(':'));
}

}  // namespace korvalen

/*
 * Hashes the image as SHA-256 with QCryptographicHash and copies the result into an ImageDigest,
 * truncating or leaving zero bytes if the sizes differ.
 */
#include <QByteArrayView>
#include <QCryptographicHash>
#include <algorithm>

#include "tools/image_digest.h"

ImageDigest ImageSha256(const uint8_t *data, size_t size) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)),
      QCryptographicHash::Sha256);
  ImageDigest digest{};
  std::copy_n(hash.constData(), std::min<size_t>(digest.size(), static_cast<size_t>(hash.size())),
              digest.begin());
  return digest;
}

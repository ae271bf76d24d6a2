#pragma once
// Masks the secrets in a text a page or a service wrote: the program writes such texts to its output.
#include <QString>

namespace vessa {

/// `text` with secrets replaced by "[Filtered]": values of keys named like secrets (`token=…`,
/// `"client_secret": {…}`, `Authorization: Bearer …`), a password in an address's user part, JWTs,
/// base64 of a form with such a key, issued and service keys, key-like runs and e-mail addresses.
/// URL, JSON-string and HTML-entity encodings are undone before matching; a text with nothing to mask
/// comes back as it was. Every rule is a scanner that reads the text a bounded number of times, so the
/// cost grows with the text's length and no text can make a rule give up.
QString mask_secrets(const QString& text);

}  // namespace vessa

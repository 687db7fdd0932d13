// The private mailbox key of a server being created: the key section of the Create side (three
// tabs: a random key, a typed key, a key derived from a passphrase), the request for the key
// when "Create server" is pressed, the poll of a running derivation, the derivation thread, and
// the card that shows a key's fingerprint.
//
// Thread-safety: interface thread under the client's lock, except derive_key_thread, which
// runs on its own thread and meets the dialog only through the key channel and one repaint.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "mail/owner_key.h"
#include "platform/random_source.h"
#include "platform/result.h"
#include "ui/mod/modal.h"

namespace qv {

class App;

// --- Pure rules -----------------------------------------------------------------------------

// A passphrase and its repetition: "The passphrases do not match" unless byte-equal, then
// "Enter at least 16 characters" when fewer than 16 characters stand between the outer blanks.
Status check_new_passphrase(std::string_view passphrase, std::string_view repeated);

// "ABCD  EF01  2345": the fingerprint's digits in groups of four, two blanks apart.
std::string grouped_fingerprint(std::string_view digits);

// --- The derivation -------------------------------------------------------------------------

struct KeyDerivationJob {
  std::string passphrase;  // moved out of the form; wiped by the thread when done
  KeySender sender;
  std::shared_ptr<RepaintHandle> repaint;  // may be empty
  RandomSource* random;                    // the salt's source
};

// Derives a Passphrase key under a fresh salt, sends it, asks for a repaint and wipes the
// passphrase. A key nobody receives is wiped.
void derive_key_thread(KeyDerivationJob job);

// Moves the passphrase out of the form into a thread named "quorveline-passphrase" and keeps
// the receiving end in the form. Errors: the system's, when no thread starts (the passphrase is
// wiped then).
Status start_key_derivation(CreateServerForm& form, std::shared_ptr<RepaintHandle> repaint,
                            RandomSource& random);

// What a poll of a running derivation found.
struct DerivationPoll {
  bool running = false;
  std::optional<OwnerKey> key;  // set when done with a key
};
// Never waits. An error result, or "Could not finish creating the key" for a thread that ended
// without one, is returned as the error; either way the receiving end is dropped once done.
Result<DerivationPoll> poll_key_derivation(CreateServerForm& form);

// The key "Create server" asks for: a key, or none when a passphrase derivation was started.
Result<std::optional<OwnerKey>> request_owner_key(CreateServerForm& form,
                                                  std::shared_ptr<RepaintHandle> repaint,
                                                  RandomSource& random);

// --- Drawing --------------------------------------------------------------------------------

// The key card of `key`; with `with_new_key`, the new-key button too, whose click it returns.
// The copy button puts the key's 64 digits on the clipboard and says so.
bool owner_key_section(App& app, const OwnerKey& key, bool with_new_key);

// The key section of the Create side: makes the Generate tab's key when none is held.
Status key_section(App& app, CreateServerForm& form, RandomSource& random);

// Wipes and empties both key texts, and what the toolkit kept of them.
void clear_key_texts(CreateServerForm& form);

}  // namespace qv

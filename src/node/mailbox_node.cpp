// What the node does with the mailbox's connection signals.
#include <utility>

#include "node/node.h"

namespace qv {

// Signals carry sealed connection offers between devices that cannot dial each other; until
// the node takes part in that exchange their results are dropped here.
void Node::handle_signal(MailResult result) { (void)result; }

}  // namespace qv

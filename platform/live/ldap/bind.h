// Step 4 of opening a session: binding as the request asks.
#pragma once

#include <memory>

#include "live/ldap/session.h"

namespace vzplat::live {

// Binds the connected session (a bind with credentials may replace it with a
// fresh connection); false with *failure when refused.
bool Bind(const BindRequest& request, std::shared_ptr<Session>* session, Failure* failure);

}  // namespace vzplat::live

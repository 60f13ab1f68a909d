// Replaying recorded forms inside the process.
//
// NewMux serves exactly the state-changing action routes of a route table,
// each at "/" + its route name, through the route's own HTML handler with
// the output discarded; NewRequest turns a recorded form into a request for
// it. Nothing goes over a network.
//
//   auto mux = QK_TRY(ui::undo::NewMux(*routes, logger));
//   auto req = QK_TRY(ui::undo::NewRequest(ctx, *entry.InternalForm));
//   base::http::ResponseRecorder w;
//   mux(w, req);
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/http/http.h"
#include "base/log.h"
#include "common/specification/runtime/web/router.h"
#include "ui/specification/inmemory/records_fwd.h"

namespace ui::undo {

// A router over the routes of the table (read once, now) with a non-zero
// intent that accept "POST"; every other path is answered 404.
base::Result<base::http::Handler> NewMux(const common::specification::runtime::web::Router& router,
                                         const base::Logger& logger);

// The request that replays form: a multipart body of its inputs (an input
// whose name begins with "_" becomes the request's path value of the rest
// of the name instead), the form's method ("POST" when none) and the path
// "/" + the form's action (an empty URL when there is none).
base::Result<base::http::Request> NewRequest(const base::Context& ctx,
                                             const ::ui::specification::inmemory::Form& form);

}  // namespace ui::undo

/*
 * Runs the login's browser sign-in over the command's own client, and once that sign-in has a
 * session, hands the user record to join_account.
 */
#include "core/sync-client/join.h"
#include "core/sync-client/sign_in.h"

namespace tw::sync_client {

Result<json::Value> browser_sign_in(const AccountSignIn& input) {
  ClientSessionLink link(input.client);
  SignInOptions options;
  options.no_browser = input.no_browser;
  options.err = input.err;
  options.join = [&](const json::Value& user) -> Result<json::Value> {
    std::optional<json::Value> record;
    if (!user.is_null()) record = user;
    CloudResult<std::optional<json::Value>> joined = join_account(
        join_input_for(input.client, input.engine, input.signer, input.err, input.fresh_join, std::move(record)));
    if (!joined) return fail(engine_error_from_cloud(std::move(joined.error())));
    // A join that succeeds without a record gives JSON null, not an error.
    return joined->value_or(json::Value());
  };
  return browser_sign_in(link, input.store, options);
}

}  // namespace tw::sync_client

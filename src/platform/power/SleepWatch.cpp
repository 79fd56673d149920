/*
 * Turns logind's PrepareForSleep signal into handler calls on a private GLib main loop. A start
 * sets up the context, connection and subscription on the caller's thread, then hands the loop to
 * a new thread. A stop ends that loop, joins the thread and only then releases what both sides
 * shared.
 */
#include "platform/power/SleepWatch.h"

#include <gio/gio.h>

namespace platform {

// The GLib pointers are released by hand in stop(), as there is no destructor. The subscription
// holds the address of handler, so this object must outlive it.
struct SleepWatch::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  Handler handler;
};

namespace {

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
              GVariant* parameters, gpointer data) {
  auto* state = static_cast<SleepWatch::Handler*>(data);
  // One boolean: true before sleeping, false after waking. Anything else is not logind's.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  if (*state) (*state)(sleeping != FALSE);
}

}  // namespace

SleepWatch::~SleepWatch() { stop(); }

bool SleepWatch::start(Handler handler, const std::string& address) {
  // Ends an earlier watch first; assigning to a thread that is still joinable would terminate the
  // program.
  stop();
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->context = g_main_context_new();
  GError* error = nullptr;
  // The connection is made with the watch's context as the thread default, so its signals are
  // delivered on the watch's thread.
  g_main_context_push_thread_default(state->context);
  if (address.empty()) {
    state->bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  } else {
    // The message bus flag makes GIO send the Hello call that a bus expects before it routes
    // signals.
    state->bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (state->bus) {
    // GIO delivers to the context that is thread default at this call, so it must come before the
    // pop.
    state->subscription = g_dbus_connection_signal_subscribe(
        state->bus, nullptr, "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, &state->handler,
        nullptr);
  }
  g_main_context_pop_thread_default(state->context);
  // mState is still unset here, so a later stop() does nothing.
  if (!state->bus) {
    mError = error ? error->message : "no system bus";
    if (error) g_error_free(error);
    g_main_context_unref(state->context);
    return false;
  }
  state->loop = g_main_loop_new(state->context, FALSE);
  mState = state;
  mThread = std::thread([state] {
    g_main_context_push_thread_default(state->context);
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  return true;
}

// Must not be called from the handler: that runs on the thread joined here.
void SleepWatch::stop() {
  if (!mState) return;
  // Quit from inside the loop: a quit asked before the loop starts running would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      mState->loop, nullptr);
  g_source_attach(quit, mState->context);
  g_source_unref(quit);
  // After the join no handler call is running, so the subscription and State can go.
  if (mThread.joinable()) mThread.join();
  g_dbus_connection_signal_unsubscribe(mState->bus, mState->subscription);
  g_object_unref(mState->bus);
  g_main_loop_unref(mState->loop);
  g_main_context_unref(mState->context);
  mState.reset();
}

}  // namespace platform

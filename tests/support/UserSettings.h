#pragma once

namespace fixture {

// Points the user's settings (QSettings, user scope) at an empty folder of
// the test run's own: a test neither reads nor writes the real ones, and
// each call starts it empty again.
void use_private_user_settings();

} // namespace fixture

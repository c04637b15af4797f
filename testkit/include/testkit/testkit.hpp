#pragma once

#include <testkit/http_server.hpp>
#include <testkit/port.hpp>
#include <testkit/scoped_env.hpp>
#include <testkit/temp_dir.hpp>
#include <testkit/ws_server.hpp>

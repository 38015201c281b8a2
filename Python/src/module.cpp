// The Python module's native part: a board with its firmware, driven from Python through the
// same session layer and run configuration as pelkin-sim, with its messages.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/run_config.h"
#include "kit/status.h"
#include "session/expect.h"
#include "session/player.h"
#include "session/script.h"
#include "session/session.h"
#include "session/text.h"

namespace py = pybind11;

namespace pelkin::python {
namespace {

using session::Session;

// The frames the panel receives while a condition is waited for, to look at each as it came.
class FrameLog : public session::Sink {
 public:
  void frame(const Session&, const vb::PanelFrame& f) override {
    if (on) frames.push_back(f);
  }
  bool on = false;
  std::vector<vb::PanelFrame> frames;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// A condition that did not hold in time: an assertion about the firmware that failed.
class WaitTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

vb::Button button(const std::string& name) {
  const auto b = session::button_from_name(name);
  if (!b) fail("unknown button " + session::in_quotes(name) + " (buttons: " + session::button_list() + ")");
  return *b;
}

// A duration given as seconds (a number) or as text ("250ms", "1.5s").
vb::Ticks duration(const py::object& d) {
  if (py::isinstance<py::str>(d)) {
    const std::string text = d.cast<std::string>();
    const auto ms = session::parse_duration_ms(text);
    if (!ms) fail("bad duration " + session::in_quotes(text) + " (such as 1500, 250ms, 2.5s or 1min)");
    return vb::ms(*ms);
  }
  const double s = d.cast<double>();
  if (!(s >= 0) || s > 1e6) fail("bad duration " + std::to_string(s) + " s (0 to 1000000 seconds)");
  return static_cast<vb::Ticks>(s * vb::kTicksPerSecond + 0.5);
}

class Board {
 public:
  Board(const std::string& engine, const std::optional<std::string>& firmware, uint32_t bounce_ms,
        uint64_t seed, bool no_panel, bool cold_panel, bool no_crystal, std::optional<int> nack_at,
        bool nack_every, bool bus_busy, bool fast_forward) {
    kit::RunOptions o;
    o.engine = engine;
    o.bounce_ms = bounce_ms;
    o.seed = std::to_string(seed);
    o.no_panel = no_panel;
    o.cold_panel = cold_panel;
    o.no_crystal = no_crystal;
    o.nack_at = nack_at.value_or(-1);
    o.nack_every = nack_every;
    o.bus_busy = bus_busy;
    o.no_fast_forward = !fast_forward;
    if (engine == "both") fail("a board runs one engine: native or emu");
    const kit::RunConfig rc = kit::check_run(o);
    const std::string image = firmware ? *firmware : engine == "native" ? PELKIN_PY_FIRMWARE : PELKIN_PY_CHIP_IMAGE;
    session_ = kit::open_session(rc, kit::open_engine(rc, engine, image), session::SessionOptions{});
    auto log = std::make_unique<FrameLog>();
    log_ = log.get();
    session_->add_sink(std::move(log));
  }

  void press(const std::string& name) { session_->set_button(button(name), true); }
  void release(const std::string& name) { session_->set_button(button(name), false); }
  // Press now, release `hold` later (the run moves on by that much).
  void tap(const std::string& name, const py::object& hold) {
    const vb::Button b = button(name);
    session_->set_button(b, true);
    advance(session_->now() + duration(hold));
    session_->set_button(b, false);
  }
  // The firmware's filter takes the first press of each button after reset as arming it: the
  // named buttons (all without names) are pressed and released once each, 30 ms apart.
  void arm(const std::vector<std::string>& names) {
    std::vector<vb::Button> bs;
    if (names.empty()) {
      for (const vb::ButtonFacts& f : vb::kButtonTable) bs.push_back(f.button);
    }
    for (const std::string& n : names) bs.push_back(button(n));
    for (vb::Button b : bs) {
      session_->set_button(b, true);
      advance(session_->now() + vb::ms(30));
      session_->set_button(b, false);
      advance(session_->now() + vb::ms(30));
    }
  }

  void run_for(const py::object& d) { advance(session_->now() + duration(d)); }

  // Runs until `condition` (what an `expect` line checks) holds, looking at every frame as it
  // came and at the player every millisecond; returns the instant (virtual seconds). Past
  // `within` raises TimeoutError saying what was found.
  double run_until(const std::string& condition, const py::object& within) {
    session::Expectation e = session::parse_expectation(condition, ".", [](const std::string& m) {
      throw std::invalid_argument(m);
    });
    const vb::Ticks start = session_->now();
    const vb::Ticks limit = start + (within.is_none() ? vb::seconds(3600) : duration(within));
    auto holds = [&](const vb::PanelImage& frame, uint64_t frames) {
      return session::check_expectation(e, {frame, session_->engine().player(), frames, false}).passed;
    };
    if (holds(session_->panel(), session_->frames_received())) return vb::to_seconds(session_->now());
    struct Logging {
      FrameLog& log;
      explicit Logging(FrameLog& l) : log(l) { log.on = true; }
      ~Logging() {
        log.on = false;
        log.frames.clear();
      }
    } logging(*log_);
    while (session_->now() < limit) {
      advance(std::min(limit, (session_->now() / vb::kTicksPerMs + 1) * vb::kTicksPerMs));
      for (const vb::PanelFrame& f : log_->frames) {
        if (holds(f.image, f.index + 1)) return vb::to_seconds(f.time);
      }
      log_->frames.clear();
      if (holds(session_->panel(), session_->frames_received())) return vb::to_seconds(session_->now());
    }
    const session::ExpectOutcome out = session::check_expectation(
        e, {session_->panel(), session_->engine().player(), session_->frames_received(), true});
    char when[96];
    std::snprintf(when, sizeof when, "not met within %.3f s (from %.3f s to %.3f s): ",
                  vb::to_seconds(limit - start), vb::to_seconds(start), vb::to_seconds(limit));
    throw WaitTimeout(when + out.message);
  }

  py::bytes frame() const {
    const vb::PanelImage img = session_->panel();
    return py::bytes(reinterpret_cast<const char*>(img.data()), img.size());
  }
  // 32 rows of 128 characters: '#' lit, '.' dark.
  std::vector<std::string> frame_rows() const {
    const std::string text = session::frame_text(session_->panel());
    std::vector<std::string> rows;
    for (size_t at = 0; at < text.size(); at += vb::kPanelWidth + 1) rows.push_back(text.substr(at, vb::kPanelWidth));
    return rows;
  }
  py::bytes frame_png(int scale) const {
    session::PanelStyle style;
    if (scale > 1) style = kit::picture_style(kit::PanelColour::White, scale);
    const std::vector<uint8_t> png = session::encode_panel_png(session_->panel(), style);
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
  }

  py::object player() const {
    const auto p = session_->engine().player();
    if (!p) return py::none();
    py::dict d;
    d["playing"] = p->play;
    d["loop"] = p->loop;
    d["white"] = p->white_theme;
    d["position"] = static_cast<double>(p->position);
    d["speed"] = static_cast<double>(p->speed);
    d["pressed_start"] = p->pressed_start;
    d["pressed_forward"] = p->pressed_forward;
    d["pressed_backward"] = p->pressed_backward;
    return d;
  }

  // What the switch filter did with the presses so far: (button, "armed" | "filtered" |
  // "bounced", firmware tick in ms, the message the front ends show).
  std::vector<py::tuple> switch_verdicts() const {
    static constexpr const char* kKinds[] = {"armed", "filtered", "bounced"};
    std::vector<py::tuple> out;
    const session::SwitchWatch& w = session_->switch_watch();
    for (const session::SwitchEvent& e : w.events()) {
      out.push_back(py::make_tuple(std::string(session::button_name(e.button)),
                                   kKinds[static_cast<int>(e.kind)], e.tick, session::describe(e, w.switches())));
    }
    return out;
  }

  double time() const { return vb::to_seconds(session_->now()); }
  uint64_t frames() const { return session_->frames_received(); }
  std::string status() const { return kit::status_line(*session_); }
  std::string engine() const { return session_->engine().name(); }
  bool firmware_failed() const { return session_->firmware_failed(); }

 private:
  void advance(vb::Ticks t) {
    // The firmware runs without Python's lock: other Python threads go on meanwhile.
    py::gil_scoped_release unlocked;
    session_->advance_to(t);
  }
  std::unique_ptr<Session> session_;
  FrameLog* log_ = nullptr;
};

}  // namespace
}  // namespace pelkin::python

PYBIND11_MODULE(_pelkin, m) {
  using pelkin::python::Board;
  m.doc() = "The pelkin player firmware on a virtual board";
  // Every message is pelkin-sim's for the same mistake.
  static py::exception<std::runtime_error> error(m, "Error", PyExc_RuntimeError);
  static py::exception<pelkin::python::WaitTimeout> timeout(m, "WaitTimeout", PyExc_AssertionError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const pelkin::python::WaitTimeout& e) {
      timeout(e.what());
    } catch (const std::invalid_argument& e) {
      error(e.what());
    } catch (const std::runtime_error& e) {
      error(e.what());
    }
  });
  py::class_<Board>(m, "Board")
      .def(py::init<const std::string&, const std::optional<std::string>&, uint32_t, uint64_t, bool, bool, bool,
                    std::optional<int>, bool, bool, bool>(),
           py::arg("engine") = "native", py::arg("firmware") = py::none(), py::arg("bounce_ms") = 0,
           py::arg("seed") = 1, py::arg("no_panel") = false, py::arg("cold_panel") = false,
           py::arg("no_crystal") = false, py::arg("nack_at") = py::none(), py::arg("nack_every") = false,
           py::arg("bus_busy") = false, py::arg("fast_forward") = true)
      .def("press", &Board::press, py::arg("button"))
      .def("release", &Board::release, py::arg("button"))
      .def("tap", &Board::tap, py::arg("button"), py::arg("hold") = py::float_(0.15))
      .def("arm", &Board::arm, py::arg("buttons") = std::vector<std::string>{})
      .def("run_for", &Board::run_for, py::arg("duration"))
      .def("run_until", &Board::run_until, py::arg("condition"), py::arg("within") = py::none())
      .def_property_readonly("frame", &Board::frame)
      .def("frame_rows", &Board::frame_rows)
      .def("frame_png", &Board::frame_png, py::arg("scale") = 1)
      .def_property_readonly("player", &Board::player)
      .def_property_readonly("switch_verdicts", &Board::switch_verdicts)
      .def_property_readonly("time", &Board::time)
      .def_property_readonly("frames", &Board::frames)
      .def_property_readonly("status", &Board::status)
      .def_property_readonly("engine", &Board::engine)
      .def_property_readonly("firmware_failed", &Board::firmware_failed);
}

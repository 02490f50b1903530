// What one drag step costs the layout studio's canvas: the holder's step, then a full paint of the
// phone (body, cached grid, guides, sixteen elements with their labels) at the size the canvas has
// in a 1280 x 800 window. The goal is well under 4 ms per step. Needs a display (run under Xvfb).

#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>

#include "app/features/layout/layout_editor_cubit.h"
#include "app/features/layout/phone_cockpit_canvas.h"

namespace {

using kestrune::CockpitElementId;

void BM_CanvasDragStepPaint(benchmark::State& state) {
  // The real asymmetric layout from the bundle (run from build/bench, or set KESTRUNE_BUNDLE_DIR).
  const char* bundle = std::getenv("KESTRUNE_BUNDLE_DIR");
  kestrune::CockpitLayoutConfig::preloadPresets(std::filesystem::path(bundle ? bundle : "bundle") / "data/ui_assets");
  kestrune::LayoutEditorDeps deps;
  auto editor = std::make_shared<kestrune::LayoutEditorCubit>(std::move(deps));
  kestrune::PhoneCockpitCanvas canvas(editor);
  constexpr int kWidth = 604, kHeight = 536;  // the canvas's share of a 1280 x 800 window
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kWidth, kHeight);
  auto cr = Cairo::Context::create(surface);
  const auto phone = kestrune::phoneRectIn(kWidth, kHeight, editor->state().workingConfig.orientation);
  state.counters["elements"] = static_cast<double>(editor->state().activeCanvasLayout().entries().size());
  editor->beginElementDrag(CockpitElementId::faceButtons);
  std::int64_t step = 0;
  for (auto _ : state) {
    const double dx = static_cast<double>(++step % 200);
    editor->dragElementBy(CockpitElementId::faceButtons, -dx, dx / 2, {phone.width, phone.height});
    canvas.paint(cr, kWidth, kHeight, editor->state());
    surface->flush();
  }
  editor->endElementDrag();
  editor->close();
}
BENCHMARK(BM_CanvasDragStepPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto app = Gtk::Main(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

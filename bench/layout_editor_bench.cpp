// One drag step of the layout studio on a full sixteen-element layout: the pointer's hit test, the
// drag target, snapping and the layout edit, then the same through the state holder (state built
// and emitted, live push throttled). Pointer input at 1 kHz leaves 1 ms per step; the goal is
// well under 20 µs.

#include <benchmark/benchmark.h>

#include <glib.h>

#include <array>

#include "app/features/layout/layout_editor_cubit.h"
#include "core/src/layout/layout_edit_geometry.h"

namespace {

using kestrune::CanvasSize;
using kestrune::CockpitElementId;
using kestrune::CockpitElementPlacement;
using kestrune::CockpitLayoutConfig;
using kestrune::LayoutEditGeometry;

constexpr CanvasSize kCanvas{1300, 600};

// The asymmetric arrangement, on both canvases.
CockpitLayoutConfig fullLayout() {
  constexpr std::array<std::array<double, 2>, kestrune::kCockpitElementCount> spots{{
      {0.12, 0.36}, {0.78, 0.76}, {0.22, 0.76}, {0.88, 0.36}, {0.05, 0.075}, {0.14, 0.075}, {0.86, 0.075},
      {0.95, 0.075}, {0.365, 0.915}, {0.635, 0.915}, {0.365, 0.075}, {0.468, 0.075}, {0.571, 0.075},
      {0.655, 0.075}, {0.5, 0.495}, {0.5, 0.915},
  }};
  std::vector<kestrune::CockpitCanvasLayout::Entry> entries;
  for (size_t i = 0; i < spots.size(); ++i) {
    entries.emplace_back(kestrune::cockpit_element::all()[i],
                         CockpitElementPlacement::create(spots[i][0], spots[i][1], 1, 1, 1, true));
  }
  CockpitLayoutConfig config;
  config.touchpadLayout = kestrune::CockpitCanvasLayout(entries);
  config.touchpadlessLayout = config.touchpadLayout;
  return config;
}

// A pointer going back and forth over 200 pixels, one pixel per step.
double sweep(int64_t step) {
  const int64_t phase = step % 400;
  return static_cast<double>(phase < 200 ? phase : 400 - phase);
}

void BM_DragStepGeometry(benchmark::State& state) {
  CockpitLayoutConfig layout = fullLayout();
  const auto start = layout.touchpadLayout.placementOf(CockpitElementId::leftStick);
  int64_t step = 0;
  for (auto _ : state) {
    // The pointer, and the element that moves with it.
    const double dx = sweep(++step);
    const auto hit = LayoutEditGeometry::hitTest(layout.touchpadLayout, kCanvas, true,
                                                 start.x * kCanvas.width + dx, start.y * kCanvas.height + dx / 2);
    const auto id = hit.value_or(CockpitElementId::leftStick);
    const auto target = LayoutEditGeometry::dragTarget({start.x, start.y}, dx, dx / 2, kCanvas);
    const auto snapped = LayoutEditGeometry::snap(id, target->x, target->y, layout.touchpadLayout, true, false);
    layout = LayoutEditGeometry::moveElement(layout, id, snapped.x, snapped.y, true, false);
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_DragStepGeometry);

void BM_DragStepThroughTheHolder(benchmark::State& state) {
  kestrune::LayoutEditorDeps deps;
  int64_t pushes = 0;
  deps.push = [&pushes](int, const CockpitLayoutConfig&, const std::optional<std::string>&) { ++pushes; };
  kestrune::LayoutEditorCubit editor(std::move(deps));
  kestrune::ControllerLayoutModel model;
  model.slug = "bench";
  model.layoutData = fullLayout();
  editor.applyTemplate(model);
  // A long history, as after a working session: steps must not copy it.
  for (int i = 0; i < 35; ++i) editor.setElementCoordinates(CockpitElementId::home, 0.2 + i * 0.01, {});

  const auto start = editor.state().activeCanvasLayout().placementOf(CockpitElementId::leftStick);
  editor.beginElementDrag(CockpitElementId::leftStick);
  int64_t step = 0;
  for (auto _ : state) {
    const double dx = sweep(++step);
    const auto hit = LayoutEditGeometry::hitTest(editor.state().activeCanvasLayout(), kCanvas, true,
                                                 start.x * kCanvas.width + dx, start.y * kCanvas.height + dx / 2);
    editor.dragElementBy(hit.value_or(CockpitElementId::leftStick), dx, dx / 2, kCanvas);
    // The states reach their listeners on the main loop; let it run now and then, as it would.
    if (step % 64 == 0) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
  }
  editor.endElementDrag();
  // With no clock moving faster than the loop, the throttle lets one push through per 40 ms.
  state.counters["pushes"] = static_cast<double>(pushes);
}
BENCHMARK(BM_DragStepThroughTheHolder);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// Private: the views, one per kind of window (renderer.h).

#include <wx/frame.h>

#include <functional>
#include <memory>
#include <optional>

#include "win/ui/screen/menus.h"
#include "win/ui/screen/renderer.h"

namespace win::screen {

// The style class of the model's default push button (the style sheet gives it Windows' black frame).
inline constexpr char kDefaultButtonClass[] = "quillet-default";

// A window drawn by us: what the model recorded it drawing, a picture, or
// nothing (a container).
class Surface : public wxWindow {
public:
    Surface(wxWindow* parent, long style, std::function<void(wxDC&)> paint);

private:
    std::function<void(wxDC&)> paint_;
};

std::unique_ptr<View> makeView(Kind kind, Renderer& renderer, Node& node, wxWindow* parent);

// A top-level window: a frame whose client area is a surface.
class FrameView final : public View {
public:
    FrameView(Renderer& renderer, Node& node);
    wxWindow* window() override { return frame_; }
    wxWindow* container() override { return surface_; }
    void update() override;
    void place(const wxRect&) override {}
    void read(Widget& w) override;
    void redraw() override { surface_->Refresh(); }
    void focus() override;
    wxRect screenRect() override;
    void updateMenus();
    const MenuBar& menuBar() const { return menus_; }
    // The frame with its decorations, on screen (after it is mapped).
    std::optional<wxRect> frameExtents() const;

private:
    void placeFrame();
    void sizeFrame(const wxSize& size);
    bool mapped() const;

    Node& node_;
    wxFrame* frame_ = nullptr;
    Surface* surface_ = nullptr;
    MenuBar menus_;
    HICON icons_[2] = {nullptr, nullptr};
    bool placed_ = false;
    wxSize wanted_;
    bool movedByProgram_ = false;
    POINT modelOrigin_{};
    int corrections_ = 0;
};

}  // namespace win::screen

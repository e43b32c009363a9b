// The photos pane's layout: the photo browser over the still preview, with
// the pan-and-zoom panel's controls beside and under it.
#include "photos/KXPansweepStartEndSwitchView.h"
#include "photos/KXPickwellView.h"
#include "photos/KXStillPreview.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/KXDurationFields.h"
#include "shell/StringUtil.h"

namespace {

// The pane keeps its controls alive with it.
class KXPhotosPane : public LMView {
public:
    using LMView::LMView;
    std::vector<LMRef<LMView>> keep;
    // The observer added in KXMakePhotosPane holds a plain pointer to the preview, so it must be
    // gone before the preview is.
    ~KXPhotosPane() override { LMNotificationCenter::defaultCenter().removeObserver(this); }
};

std::string Text(const char* key) { return StringUtil::localizedString(key)->utf8(); }

LMRef<LMNumberFormatter> SecondsAndFramesFormatter()
{
    auto formatter = LMMake<LMNumberFormatter>();
    // The colon stands in for the decimal point, so a value of 2.15 reads as 2:15: the digits
    // after it are hundredths to the formatter.
    formatter->setDecimalSeparator(":");
    formatter->setMinimumFractionDigits(2);
    formatter->setMaximumFractionDigits(2);
    formatter->setMaximum(LMNumber::numberWithDouble(60).get());
    formatter->setMinimum(LMNumber::numberWithDouble(0.03).get());
    return formatter;
}

LMRef<LMNumberFormatter> ZoomFormatter()
{
    auto formatter = LMMake<LMNumberFormatter>();
    formatter->setDecimalSeparator(StringUtil::userDecimalSeparator());
    formatter->setMinimumFractionDigits(3);
    formatter->setMaximumFractionDigits(3);
    // The same 1 to 4 range is set on the zoom slider below; change both together, or the field
    // will accept values the slider cannot show.
    formatter->setMinimum(LMNumber::numberWithDouble(1.0).get());
    formatter->setMaximum(LMNumber::numberWithDouble(4.0).get());
    return formatter;
}

} // namespace

// Heights count from the bottom edge: the lower 216 units hold the preview and controls at fixed
// places, and the browser takes the rest. A pane 600 high gives the browser 384.
LMRef<LMView> KXMakePhotosPane(LMRect frame)
{
    const float w = frame.size.width, h = frame.size.height;
    auto pane = LMMake<KXPhotosPane>(frame);
    pane->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    // Puts a view on screen and in the pane's keep list in one step. A control added without it
    // would miss the second reference, on which the plain pointers handed out below rely.
    const auto add = [&pane](LMView* view) {
        pane->addSubview(view);
        pane->keep.emplace_back(view);
    };

    auto browser = LMMake<KXPickwellView>(LMMakeRect(0, 216, w, h - 216), std::string());
    browser->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    add(browser.get());

    auto preview = LMMake<KXStillPreview>(LMMakeRect(8, 72, 176, 132));
    // With the right and top margins flexible, the preview keeps its size and its place in the
    // lower left corner when the pane grows.
    preview->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    add(preview.get());

    // The controls' column starts 8 past the preview's right edge (8 + 176 + 8 = 192) and ends 8
    // short of the pane's. In a pane 400 wide, right is 392 and the sliders are 200 wide.
    const float x0 = 192, right = w - 8;
    auto checkBox = LMMake<LMButton>(LMMakeRect(x0, 184, right - x0, 20));
    checkBox->setButtonType(LMSwitchButton);
    checkBox->setTitle(Text("PanZoomCheckBox"));
    add(checkBox.get());

    auto switchView = LMMake<KXPansweepStartEndSwitchView>(LMMakeRect(x0, 162, 34, 15));
    add(switchView.get());

    auto zoomLabel = LMTextField::labelWithString(Text("PanZoomZoom"), LMMakeRect(x0, 136, 60, 18));
    add(zoomLabel.get());
    // Both number fields are placed back from the right edge by their own width of 58, so they
    // line up with the ends of the sliders.
    auto zoomText = LMMake<LMTextField>(LMMakeRect(right - 58, 134, 58, 22));
    zoomText->setFormatter(ZoomFormatter().get());
    add(zoomText.get());
    auto zoomSlider = LMMake<LMSlider>(LMMakeRect(x0, 112, right - x0, 20));
    zoomSlider->setMinValue(1.0);
    zoomSlider->setMaxValue(4.0);
    add(zoomSlider.get());

    auto durationLabel = LMTextField::labelWithString(Text("PanZoomDuration"), LMMakeRect(x0, 86, 70, 18));
    add(durationLabel.get());
    auto durationText = LMMake<KXDurationTextField>(LMMakeRect(right - 58, 84, 58, 22));
    durationText->setFormatter(SecondsAndFramesFormatter().get());
    add(durationText.get());
    auto durationSlider = LMMake<LMSlider>(LMMakeRect(x0, 62, right - x0, 20));
    // Narrower than the field's formatter, which takes 0.03 to 60, so a typed duration can lie
    // beyond either end of the slider.
    durationSlider->setMinValue(1.0);
    durationSlider->setMaxValue(30.0);
    add(durationSlider.get());

    auto previewButton = LMMake<LMButton>(LMMakeRect(8, 8, 90, 28));
    previewButton->setTitle(Text("Preview"));
    add(previewButton.get());
    auto reverseButton = LMMake<LMButton>(LMMakeRect(104, 8, 90, 28));
    reverseButton->setTitle(Text("PanZoomReverse"));
    add(reverseButton.get());
    auto applyButton = LMMake<LMButton>(LMMakeRect(w - 98, 8, 90, 28));
    applyButton->setTitle(Text("ApplyButton"));
    // Only the left margin stretches, so the button stays 8 from the right edge (98 - 90) as the
    // pane widens.
    applyButton->setAutoresizingMask(LMViewMinXMargin);
    add(applyButton.get());

    // The handlers capture a plain pointer and own nothing; it stays valid because the pane's keep
    // list holds the preview along with the controls that call it.
    KXStillPreview* still = preview.get();
    // Slider and field share one method, as do the two duration controls; the sender passed on
    // tells which of them was used.
    zoomSlider->setActionHandler([still](LMObject* sender) { still->zoom(sender); });
    zoomText->setActionHandler([still](LMObject* sender) { still->zoom(sender); });
    durationSlider->setActionHandler([still](LMObject* sender) { still->setDuration(sender); });
    durationText->setActionHandler([still](LMObject* sender) { still->setDuration(sender); });
    previewButton->setActionHandler([still](LMObject* sender) { still->previewPanAndZoom(sender); });
    reverseButton->setActionHandler([still](LMObject* sender) { still->reverse(sender); });
    checkBox->setActionHandler([still](LMObject* sender) { still->togglePansweep(sender); });
    applyButton->setActionHandler([still](LMObject* sender) { still->applyPanAndZoom(sender); });
    switchView->setFlipAction([still](KXPansweepStartEndSwitchView* sender) { still->setWhich(sender); });

    // These are plain pointers too, so the struct adds no ownership. Fill in a new control here
    // before awakeFromLayout is called, as that call is what hands the set to the preview.
    KXStillPreviewControls controls;
    controls.startFinishSwitch = switchView.get();
    controls.zoomSlider = zoomSlider.get();
    controls.zoomText = zoomText.get();
    controls.durationText = durationText.get();
    controls.durationSlider = durationSlider.get();
    controls.applyButton = applyButton.get();
    controls.previewButton = previewButton.get();
    controls.reverseButton = reverseButton.get();
    controls.pansweepCheckBox = checkBox.get();
    browser->setSelectionHandler([still](KXPickwellView* b) { still->pickwellImageSelectedNotification(b); });
    browser->setEnteringPaneHandler([still] { still->enteringPhotosPane(); });
    browser->setThumbnailsHandler([still] { still->setNeedsDisplay(true); });
    // Comes after the handlers are in place, so whatever the preview sets off in the browser or
    // controls here already finds them connected.
    still->awakeFromLayout(controls, browser.get());
    // The pane is the key for this observer, and its destructor removes it by the same pointer;
    // registering under another object would leave the observer behind.
    LMNotificationCenter::defaultCenter().addObserver(
        pane.get(), [still](LMNotification*) { still->applicationDidFinishLaunching(); },
        LMApplicationDidFinishLaunchingNotification);
    // The returned reference keeps the pane alive once the local one goes, and through it every
    // control made here.
    return LMRef<LMView>(pane.get());
}

// The standard parameter dialog of the framework's effects, built on the
// window layer.
#include "platform/media/KSEffects.h"
#include "platform/flint/FLErrors.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMSlider.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindow.h"

#include <cstdio>
#include <memory>
#include <string>

// Shows one effect's parameters as sliders in a modal panel and writes the chosen values into the
// caller's atom container. Creating the dialog builds a record that ties effect, container and
// controls together; running it stores values only after OK; dismissing it deletes the record. The
// container is kept as given, so it must stay valid until the run has ended, and the record has to
// be dismissed after either answer.
struct KSParameterDialogRecord {
    KSEffectInfo effect;
    KSAtomContainer description = nullptr;
    LMRef<LMPanel> panel;
    std::vector<LMRef<LMSlider>> sliders;
    std::vector<LMRef<LMTextField>> values;
};

namespace {

constexpr float kDialogWidth = 420;
constexpr float kRowHeight = 46;
constexpr std::int32_t kDialogOK = 1;
constexpr std::int32_t kDialogCancel = 2;

std::string ValueText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

OSErr KSCreateStandardParameterDialog(const std::vector<KSEffectInfo>& effects, KSAtomContainer description,
                                      KSParameterDialog* dialog)
{
    if (!dialog || !description || !*description || effects.empty())
        return paramErr;
    *dialog = nullptr;
    auto record = std::make_unique<KSParameterDialogRecord>();
    // The first effect is the fallback when the description has no type or one outside the list.
    record->effect = effects.front();
    const OSType type = KSGetEffectType(description);
    for (const KSEffectInfo& effect : effects)
        if (effect.type == type)
            record->effect = effect;
    record->description = description;

    const auto rows = static_cast<float>(record->effect.parameters.size());
    // Two parameters give 96 + 2 * 46 = 188, with rows at 98 and 52. The last row lands on 52 for
    // any count, clear of the buttons, which span 12 to 42.
    const float height = 96 + rows * kRowHeight;
    record->panel = LMMake<LMPanel>(LMMakeRect(0, 0, kDialogWidth, height), LMTitledWindowMask);
    record->panel->setTitle(record->effect.name);
    LMView* content = record->panel->contentView();
    auto title = LMTextField::labelWithString(record->effect.name, LMMakeRect(20, height - 36, kDialogWidth - 40, 20));
    title->setFont("", 14);
    content->addSubview(title.get());
    float top = height - 44;
    for (const KSEffectParameter& parameter : record->effect.parameters) {
        top -= kRowHeight;
        auto label = LMTextField::labelWithString(parameter.name, LMMakeRect(20, top + 24, 200, 18));
        content->addSubview(label.get());
        const double value = KSGetEffectParameterValue(description, parameter) / 65536.0;
        auto shown = LMTextField::labelWithString(ValueText(value), LMMakeRect(kDialogWidth - 80, top + 2, 60, 18));
        auto slider = LMMake<LMSlider>(LMMakeRect(20, top, kDialogWidth - 110, 22));
        slider->setMinValue(parameter.minimum / 65536.0);
        slider->setMaxValue(parameter.maximum / 65536.0);
        slider->setDoubleValue(value);
        LMTextField* field = shown.get();
        LMSlider* raw = slider.get();
        // The handler holds plain pointers, which stay valid because the record's vectors keep
        // both controls. A counted reference to the slider inside its own handler would be a
        // cycle.
        slider->setActionHandler([field, raw](LMObject*) { field->setStringValue(ValueText(raw->doubleValue())); });
        content->addSubview(slider.get());
        content->addSubview(shown.get());
        // Both vectors follow the order of the parameters, since the run pairs slider i with
        // parameter i.
        record->sliders.push_back(slider);
        record->values.push_back(shown);
    }
    auto ok = LMMake<LMButton>(LMMakeRect(kDialogWidth - 110, 12, 90, 30));
    ok->setTitle("OK");
    ok->setKeyEquivalent("\r");
    ok->setActionHandler([](LMObject*) { LMApplication::sharedApplication().stopModalWithCode(kDialogOK); });
    auto cancel = LMMake<LMButton>(LMMakeRect(kDialogWidth - 210, 12, 90, 30));
    cancel->setTitle("Cancel");
    cancel->setKeyEquivalent("\x1b");
    cancel->setActionHandler([](LMObject*) { LMApplication::sharedApplication().stopModalWithCode(kDialogCancel); });
    content->addSubview(ok.get());
    content->addSubview(cancel.get());
    record->panel->setDefaultButton(ok.get());
    *dialog = record.release();
    return noErr;
}

OSErr KSRunStandardParameterDialog(KSParameterDialog dialog)
{
    if (!dialog || !dialog->panel)
        return paramErr;
    dialog->panel->center();
    const std::int32_t answer = LMApplication::sharedApplication().runModalForWindow(dialog->panel.get());
    dialog->panel->orderOut(nullptr);
    // Any code but OK counts as cancelled and leaves the description untouched.
    if (answer != kDialogOK)
        return userCanceledErr;
    // This sets the type and puts each parameter at its standard value before the sliders' values
    // replace them. An effect that is not installed is let through, and its values are still
    // stored below.
    if (OSErr status = KSGetEffectParameterList(dialog->effect.type, dialog->description); status && status != noCodecErr)
        return status;
    for (std::size_t i = 0; i < dialog->sliders.size() && i < dialog->effect.parameters.size(); ++i) {
        const double value = dialog->sliders[i]->doubleValue();
        // The cast cuts toward zero, so half a unit is added away from zero first: 0.1 gives
        // 6553.6 + 0.5 and is stored as 6554, not 6553.
        const auto fixed = static_cast<Fixed>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
        if (OSErr status = KSSetEffectParameterValue(dialog->description, dialog->effect.parameters[i], fixed))
            return status;
    }
    return noErr;
}

OSErr KSDismissStandardParameterDialog(KSParameterDialog dialog)
{
    if (!dialog)
        return paramErr;
    if (dialog->panel)
        dialog->panel->orderOut(nullptr);
    // The record's references to the panel and controls go with it, so the dialog pointer must not
    // be used again.
    delete dialog;
    return noErr;
}

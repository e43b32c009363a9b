#pragma once
// Filters of the image-filter framework, made by name: each has named
// inputs with a kind ("PFAttributeType") and a default, takes values for
// them by key and answers its result under "outputImage". The filters here
// are the transitions between two images: "inputImage" (the outgoing
// picture), "inputTargetImage" (the incoming one) and "inputTime" (0 to 1).
//
//   PFDissolveTransition    a cross-dissolve
//   PFSwipeTransition       a soft edge sweeping across at "inputAngle",
//                           "inputWidth" (a distance) wide
//   PFBarsSwipeTransition   bars of "inputWidth" pixels sweeping at
//                           "inputAngle", every other one "inputBarOffset"
//                           pixels ahead
//   PFIrisTransition        a circle growing from "inputCenter" over
//                           "inputExtent", its edge "inputFeather" soft
//   PFMaskTransition        the incoming picture shown where the brightness
//                           of "inputMaskImage" is below the time
#include "platform/loom/foundation/LMObject.h"
#include "platform/prismcore/PFImage.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* PFAttributeTypeDistance = "PFAttributeTypeDistance";
inline constexpr const char* PFAttributeTypeAngle = "PFAttributeTypeAngle";
inline constexpr const char* PFAttributeTypeTime = "PFAttributeTypeTime";
inline constexpr const char* PFAttributeTypeScalar = "PFAttributeTypeScalar";
inline constexpr const char* PFAttributeTypePosition = "PFAttributeTypePosition";
inline constexpr const char* PFAttributeTypeRectangle = "PFAttributeTypeRectangle";
inline constexpr const char* PFAttributeTypeImage = "PFAttributeTypeImage";

class PFFilter : public LMObject {
public:
    // A new filter of that name; null for a name the framework does not know.
    static LMRef<PFFilter> filterWithName(std::string_view name);
    static std::vector<std::string> filterNames();

    const std::string& name() const { return mName; }
    // Every input back at its default.
    void setDefaults();
    // A value for an input; a key the filter does not have is kept and not used.
    void setValue(LMRef<LMObject> value, std::string_view key);
    // An input's value, or "outputImage": the result for the inputs now set
    // (nil while an input image is missing).
    LMRef<LMObject> valueForKey(std::string_view key);
    std::vector<std::string> inputKeys() const;
    // The kind of an input ("PFAttributeType"); empty for a key it lacks.
    std::string attributeType(std::string_view key) const;

    struct Input {
        std::string key;
        std::string type;
        LMRef<LMObject> defaultValue;
    };
    PFFilter(std::string name, std::vector<Input> inputs);

protected:
    virtual LMRef<PFImage> outputImage() = 0;
    float number(std::string_view key) const;
    const PFImage* image(std::string_view key) const;
    const PFVector* vector(std::string_view key) const;

private:
    std::string mName;
    std::vector<Input> mInputs;
    std::map<std::string, LMRef<LMObject>, std::less<>> mValues;
};

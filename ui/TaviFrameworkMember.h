#pragma once

// Reaches a member that the framework keeps private, for the few places where no public call
// does what the framework's own code does with it. A pointer to the member is taken in an
// explicit instantiation, where the language checks no access:
//
//     TAVI_FRAMEWORK_MEMBER (ParameterValue, juce::AudioParameterFloat, std::atomic<float>, value)
//     ...
//     parameter.*memberOf (ParameterValue {}) = newValue;
//
// Each use stands at file scope, outside any namespace, in one source file. A framework that
// renames or retypes the member makes that file fail to compile; nothing changes behind its back.

namespace
{
template <typename Tag, typename Tag::Member member>
struct FrameworkMember
{
    friend typename Tag::Member memberOf (Tag) { return member; }
};
} // namespace

#define TAVI_FRAMEWORK_MEMBER(Tag, Class, Type, name) \
    namespace                                         \
    {                                                 \
    struct Tag                                        \
    {                                                 \
        using Member = Type Class::*;                 \
        friend Member memberOf (Tag);                 \
    };                                                \
    }                                                 \
    template struct FrameworkMember<Tag, &Class::name>;

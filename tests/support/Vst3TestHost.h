/*
 * Implements just enough of a VST3 host for a plug-in to start and for its two halves to exchange
 * integers. The plug-in asks MinimalHost for a message, fills it through the attribute list and
 * passes it on. Messages are heap objects that live by their reference count, while the host
 * object ignores counting and belongs to whoever declares it.
 */
#pragma once

// What a host offers a VST3 plug-in in these tests: its application object,
// and the messages that connect a component with its controller. The
// interfaces' identifiers are defined by whichever test file includes the
// SDK headers with INIT_CLASS_IID.
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstattributes.h>

#include <atomic>
#include <map>
#include <string>

namespace Vst3TestHost
{
    using namespace Steinberg;

    // The component and the controller find each other through host-made
    // messages that carry integer attributes; that is all a host must offer here.
    struct IntegerMessage  : public Vst::IMessage, public Vst::IAttributeList
    {
        FIDString PLUGIN_API getMessageID() override               { return id.c_str(); }
        // A null id is stored as an empty string, since std::string cannot be assigned from null.
        void PLUGIN_API setMessageID (FIDString newId) override    { id = newId != nullptr ? newId : ""; }
        // The message is its own attribute list, handed out without an added reference, so the
        // pointer is good only while the message lives.
        Vst::IAttributeList* PLUGIN_API getAttributes() override   { return this; }

        tresult PLUGIN_API setInt (AttrID key, int64 value) override  { integers[key] = value; return kResultOk; }
        tresult PLUGIN_API getInt (AttrID key, int64& value) override
        {
            // An absent key leaves value untouched; a stored zero still returns kResultTrue.
            const auto found = integers.find (key);
            if (found == integers.end())
                return kResultFalse;
            value = found->second;
            return kResultTrue;
        }

        // For the other types, setters refuse and getters answer as they would for an absent key.
        tresult PLUGIN_API setFloat (AttrID, double) override                        { return kNotImplemented; }
        tresult PLUGIN_API getFloat (AttrID, double&) override                       { return kResultFalse; }
        tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override            { return kNotImplemented; }
        tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override          { return kResultFalse; }
        tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override          { return kNotImplemented; }
        tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override        { return kResultFalse; }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            // Both bases derive from FUnknown, so a request for it needs one fixed choice, here
            // the IMessage side. The casts matter because the two bases sit at different addresses
            // in the object.
            if (FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
                *obj = static_cast<Vst::IMessage*> (this);
            else if (FUnknownPrivate::iidEqual (iid, Vst::IAttributeList::iid))
                *obj = static_cast<Vst::IAttributeList*> (this);
            else
            {
                *obj = nullptr;
                return kNoInterface;
            }
            addRef();
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override   { return (uint32) ++references; }
        uint32 PLUGIN_API release() override
        {
            // The decremented value is kept in a local because members cannot be read after the
            // delete.
            const auto remaining = --references;
            if (remaining == 0)
                delete this;
            return (uint32) remaining;
        }

        // Starts at 1 for the creator: one queryInterface makes it 2, and two releases bring it to
        // 0 and delete the message.
        std::atomic<int> references { 1 };
        std::string id;
        // Keys are copied as strings, so lookups match by text and not by the caller's pointer.
        std::map<std::string, int64> integers;
    };

    struct MinimalHost  : public Vst::IHostApplication
    {
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const char* text = "Kelo tests";
            // The test comes after the copy so that the terminating zero is written too: 10
            // characters and the zero fill 11 of the 128 places.
            for (int i = 0; ; ++i) { name[i] = (Vst::TChar) text[i]; if (text[i] == 0) break; }
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override
        {
            // Both ids must name IMessage. The new message's first reference passes to the caller,
            // who ends it with release().
            if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
            {
                *obj = static_cast<Vst::IMessage*> (new IntegerMessage());
                return kResultOk;
            }
            *obj = nullptr;
            return kNotImplemented;
        }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
            {
                *obj = this;
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        // The fixed count means release() never deletes, so the host can be a plain member or
        // local.
        uint32 PLUGIN_API addRef() override  { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };
}

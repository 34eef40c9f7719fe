/*
 * Turns skin XML into control trees and keeps a registry of creator functions for control kinds.
 * CControlFactory holds a mutex-guarded map from lowercased kind names to creators.
 * CDialogBuilder::Impl owns the parsed pugixml document. For each element it tries the built-in
 * kinds, then the factory, then the caller's callback, and falls back to a plain container.
 * Create(xml, ...) loads a path or inline markup into the document, then calls the markup-only
 * Create, which applies Window settings to the manager and walks the elements through Parse. The
 * last failure's message and source stay in Impl for GetLastErrorMessage and GetLastErrorLocation.
 */
#include "platform/duilib/UIDlgBuilder.h"

#include <cwchar>
#include <map>
#include <mutex>

#include <pugixml.hpp>

#include "platform/duilib/Internal.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIContainer.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UIMenu.h"
#include "platform/duilib/UIResourceManager.h"

namespace DuiLib {

// --- CControlFactory -------------------------------------------------------------------------------

struct CControlFactory::Impl {
    // Guards creators so registration and lookup can run on different threads.
    std::mutex lock;
    // Keys are stored lowercased, so lookups ignore case.
    std::map<std::wstring, CreateClass> creators;
};

CControlFactory::CControlFactory() : m_impl(std::make_shared<Impl>()) {}

CControlFactory* CControlFactory::GetInstance() {
    // Built on the first call (function-local statics initialise once under C++11) and never
    // deleted.
    static CControlFactory* factory = new CControlFactory();
    return factory;
}

// Tries the lowercased name as given, then wrapped as "c…ui". For example, "Button" looks up
// "button", then "cbuttonui", which matches a REGIST_DUICONTROL(CButtonUI) registration. The lock
// covers only the lookup. The creator runs after the lock is released, so a creator may itself
// register kinds without deadlocking on the non-recursive mutex.
CControlUI* CControlFactory::CreateControl(CDuiString className) {
    CreateClass create = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        const std::wstring key = detail::Lower(className.Str());
        auto it = m_impl->creators.find(key);
        if (it == m_impl->creators.end()) {
            it = m_impl->creators.find(L"c" + key + L"ui");
        }
        if (it != m_impl->creators.end()) {
            create = it->second;
        }
    }
    return create ? create() : nullptr;
}

void CControlFactory::RegistControl(CDuiString className, CreateClass createFunction) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // Registering the same name again replaces the earlier creator.
    m_impl->creators[detail::Lower(className.Str())] = createFunction;
}

// --- CDialogBuilder --------------------------------------------------------------------------------

namespace {

// One creator instantiation per built-in kind, so the table below can hold plain function
// pointers.
template <typename T>
CControlUI* Make() {
    return new T();
}

// Returns null for kinds outside this table so MakeControl can try the factory next. The lookup
// lowercases, so "VerticalLayout" matches "verticallayout".
CControlUI* MakeBuiltIn(const std::wstring& kind) {
    static const std::map<std::wstring, CControlUI* (*)()> kKinds = {
        {L"control", &Make<CControlUI>},
        {L"container", &Make<CContainerUI>},
        {L"verticallayout", &Make<CVerticalLayoutUI>},
        {L"horizontallayout", &Make<CHorizontalLayoutUI>},
        {L"tablayout", &Make<CTabLayoutUI>},
        {L"label", &Make<CLabelUI>},
        {L"text", &Make<CTextUI>},
        {L"button", &Make<CButtonUI>},
        {L"option", &Make<COptionUI>},
        {L"checkbox", &Make<CCheckBoxUI>},
        {L"edit", &Make<CEditUI>},
        {L"richedit", &Make<CRichEditUI>},
        {L"progress", &Make<CProgressUI>},
        {L"scrollbar", &Make<CScrollBarUI>},
        {L"list", &Make<CListUI>},
        {L"listheader", &Make<CListHeaderUI>},
        {L"listheaderitem", &Make<CListHeaderItemUI>},
        {L"listlabelelement", &Make<CListLabelElementUI>},
        {L"listcontainerelement", &Make<CListContainerElementUI>},
        {L"combo", &Make<CComboUI>},
        {L"menu", &Make<CMenuUI>},
        {L"menuelement", &Make<CMenuElementUI>},
        {L"nativecontrol", &Make<CNativeControlUI>},
    };
    auto it = kKinds.find(detail::Lower(kind));
    return it == kKinds.end() ? nullptr : it->second();
}

// Elements of a Window that are settings, not controls.
bool IsSetting(const std::wstring& name) {
    // Compared with case, unlike control kinds: "font" is not a setting and would go to
    // MakeControl as a control kind.
    return name == L"Font" || name == L"Default" || name == L"Image" || name == L"Style" ||
           name == L"Include";
}

}  // namespace

struct CDialogBuilder::Impl {
    pugi::xml_document document;
    bool loaded = false;
    std::wstring source;
    std::wstring error;
    IDialogBuilderCallback* callback = nullptr;

    // Built-in kinds win over the factory and the callback, so neither can replace "button". Never
    // returns null; an unknown kind yields a container so its children can still be built.
    CControlUI* MakeControl(const std::wstring& kind) {
        if (CControlUI* control = MakeBuiltIn(kind)) {
            return control;
        }
        if (CControlUI* control = CControlFactory::GetInstance()->CreateControl(kind.c_str())) {
            return control;
        }
        if (callback) {
            if (CControlUI* control = callback->CreateControl(kind.c_str())) {
                return control;
            }
        }
        detail::Log().warn("skin {}: unknown control kind \"{}\", built as a plain container",
                           detail::Utf8(source), detail::Utf8(kind));
        return new CContainerUI();
    }

    // Builds the control elements under `node` into `parent` (when given); returns the first one.
    CControlUI* Parse(pugi::xml_node node, CControlUI* parent, CPaintManagerUI* manager) {
        CControlUI* first = nullptr;
        for (pugi::xml_node element : node.children()) {
            // Text, comment and declaration nodes are skipped.
            if (element.type() != pugi::node_element) {
                continue;
            }
            const std::wstring kind = detail::Wide(element.name());
            // Font and Default are applied by ApplyWindow rather than here; Include is only logged
            // and its content is not read.
            if (IsSetting(kind)) {
                if (kind == L"Include") {
                    detail::Log().warn("skin {}: Include is not supported", detail::Utf8(source));
                }
                continue;
            }
            CControlUI* control = MakeControl(kind);
            // Defaults registered under the kind's name come first, so the element's own
            // attributes override them. ApplyWindow runs before Parse, so Default elements of the
            // same skin are already known.
            if (manager) {
                if (LPCTSTR defaults = manager->GetDefaultAttributeList(kind.c_str())) {
                    control->ApplyAttributeList(defaults);
                }
            }
            for (pugi::xml_attribute attribute : element.attributes()) {
                const std::wstring name = detail::Wide(attribute.name());
                // Each value passes through ResolveText, which is where "%[id]" texts are
                // replaced.
                const CDuiString value =
                    CResourceManager::GetInstance()->ResolveText(detail::Wide(attribute.value()).c_str());
                control->SetAttribute(name.c_str(), value);
            }
            // Children are built into the control before the control itself is added to its
            // parent.
            if (element.first_child()) {
                if (control->GetInterface(L"IContainer")) {
                    Parse(element, control, manager);
                } else if (element.find_child(
                               [](pugi::xml_node child) { return child.type() == pugi::node_element; })) {
                    detail::Log().warn("skin {}: a {} holds no controls; its children are left out",
                                       detail::Utf8(source), detail::Utf8(kind));
                }
            }
            if (parent) {
                // A parent that is not a container, or whose Add refuses the control, leads to the
                // control being deleted and skipped. A later sibling can then become first.
                auto* container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
                if (!container || !container->Add(control)) {
                    detail::Log().warn("skin {}: a {} cannot be added to its parent", detail::Utf8(source),
                                       detail::Utf8(kind));
                    delete control;
                    continue;
                }
            }
            // Without a parent the loop stops after the first control built; any later sibling
            // elements are not built at all.
            if (!first) {
                first = control;
                if (!parent) {
                    // Without a parent only the first control can be handed back.
                    break;
                }
            }
        }
        return first;
    }

    // Every attribute is also passed to SetWindowAttribute, recognised or not. A recognised name
    // whose value fails to parse reaches only that call. Only Font and Default children are
    // applied. A Font without id gets -1, and one without size gets 12.
    void ApplyWindow(pugi::xml_node window, CPaintManagerUI* manager) {
        for (pugi::xml_attribute attribute : window.attributes()) {
            const std::wstring name = detail::Wide(attribute.name());
            const std::wstring value = detail::Wide(attribute.value());
            RECT rc;
            SIZE size;
            if (name == L"size" && ParseSize(value.c_str(), &size)) {
                manager->SetInitSize(size.cx, size.cy);
            } else if (name == L"caption" && ParseRect(value.c_str(), &rc)) {
                manager->SetCaptionRect(rc);
            } else if (name == L"sizebox" && ParseRect(value.c_str(), &rc)) {
                manager->SetSizeBox(rc);
            } else if (name == L"roundcorner" && ParseSize(value.c_str(), &size)) {
                manager->SetRoundCorner(size.cx, size.cy);
            } else if (name == L"mininfo" && ParseSize(value.c_str(), &size)) {
                manager->SetMinInfo(size.cx, size.cy);
            } else if (name == L"maxinfo" && ParseSize(value.c_str(), &size)) {
                manager->SetMaxInfo(size.cx, size.cy);
            } else if (name == L"alpha") {
                // wcstol yields 0 for text that is not a number.
                manager->SetTransparent(static_cast<int>(std::wcstol(value.c_str(), nullptr, 10)));
            } else if (name == L"bktrans") {
                manager->SetBackgroundTransparent(ParseBool(value.c_str()));
            }
            manager->SetWindowAttribute(name.c_str(), value.c_str());
        }
        for (pugi::xml_node element : window.children()) {
            const std::string name = element.name();
            if (name == "Font") {
                manager->AddFont(element.attribute("id").as_int(-1),
                                 detail::Wide(element.attribute("name").as_string()).c_str(),
                                 element.attribute("size").as_int(12), element.attribute("bold").as_bool(),
                                 element.attribute("underline").as_bool(),
                                 element.attribute("italic").as_bool(),
                                 element.attribute("default").as_bool());
            } else if (name == "Default") {
                manager->AddDefaultAttributeList(
                    detail::Wide(element.attribute("name").as_string()).c_str(),
                    detail::Wide(element.attribute("value").as_string()).c_str());
            }
        }
    }
};

CDialogBuilder::CDialogBuilder() : m_impl(std::make_unique<Impl>()) {}

CDialogBuilder::~CDialogBuilder() = default;

// The second parameter is unused.
CControlUI* CDialogBuilder::Create(STRINGorID xml, LPCTSTR, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
    Impl& impl = *m_impl;
    // The MAKEINTRESOURCE form: only the id 0 is accepted, and it rebuilds from the markup already
    // kept.
    if (IS_INTRESOURCE(xml.m_lpstr)) {
        if (reinterpret_cast<ULONG_PTR>(xml.m_lpstr) != 0) {
            impl.error = L"skins are read from the skin resource by path, not by resource id";
            detail::Log().error("{}", detail::Utf8(impl.error));
            return nullptr;
        }
        return Create(callback, manager, parent);
    }
    const std::wstring text(xml.m_lpstr);
    std::string bytes;
    // A leading '<' marks inline markup; source becomes "(markup)" so errors still name something.
    if (!text.empty() && text[0] == L'<') {
        impl.source = L"(markup)";
        bytes = detail::Utf8(text);
    } else {
        impl.source = text;
        if (!CPaintManagerUI::ReadResourceFile(text.c_str(), &bytes)) {
            impl.error = L"skin file " + text + L" is not in the skin resource";
            detail::Log().error("{}", detail::Utf8(impl.error));
            return nullptr;
        }
    }
    // Cleared before parsing, so a failed parse leaves the builder without markup even after an
    // earlier success. A later markup-only Create then fails with "no markup was read".
    impl.loaded = false;
    m_markup.m_valid = false;
    const pugi::xml_parse_result parsed =
        impl.document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !impl.document.document_element()) {
        // A result that is ok but has no document element covers well-formed input with no
        // element, such as only a comment. The offset is the byte where pugixml stopped.
        impl.error = L"skin " + impl.source + L" does not parse: " +
                     detail::Wide(parsed ? "no element" : parsed.description()) + L" at byte " +
                     std::to_wstring(parsed.offset);
        detail::Log().error("{}", detail::Utf8(impl.error));
        impl.document.reset();
        return nullptr;
    }
    impl.loaded = true;
    m_markup.m_valid = true;
    return Create(callback, manager, parent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                   CControlUI* parent) {
    Impl& impl = *m_impl;
    if (!impl.loaded) {
        impl.error = L"no markup was read";
        detail::Log().error("dialog builder: {}", detail::Utf8(impl.error));
        return nullptr;
    }
    // The callback is held only for this build and cleared afterwards, so MakeControl never
    // reaches a stale one from an earlier call.
    impl.callback = callback;
    pugi::xml_node root = impl.document.document_element();
    CControlUI* control = nullptr;
    // The name comparison is case-sensitive; any other root, including "window", is taken as a
    // control.
    if (std::string(root.name()) == "Window") {
        if (manager) {
            impl.ApplyWindow(root, manager);
        }
        control = impl.Parse(root, parent, manager);
    } else {
        // A skin of controls only: the root element is the control.
        pugi::xml_document single;
        // Parse builds the children of the node it is given, so the root is copied into a fresh
        // document to make it that document's only child.
        single.append_copy(root);
        control = impl.Parse(single, parent, manager);
    }
    impl.callback = nullptr;
    // The error is set only when the build fails. A success does not clear the message left by an
    // earlier failure.
    if (!control) {
        impl.error = L"skin " + impl.source + L" holds no control";
        detail::Log().error("{}", detail::Utf8(impl.error));
    }
    return control;
}

CBuilderMarkup* CDialogBuilder::GetMarkup() {
    return &m_markup;
}

void CDialogBuilder::GetLastErrorMessage(LPTSTR message, SIZE_T max) const {
    if (!message || max == 0) {
        return;
    }
    // wcsncpy copies at most max-1 characters and adds no terminator when the text is that long,
    // hence the explicit one. With max 1 the result is an empty string.
    std::wcsncpy(message, m_impl->error.c_str(), max - 1);
    message[max - 1] = L'\0';
}

void CDialogBuilder::GetLastErrorLocation(LPTSTR source, SIZE_T max) const {
    if (!source || max == 0) {
        return;
    }
    // The source is the path read, "(markup)" for inline markup, or empty if nothing was read yet.
    std::wcsncpy(source, m_impl->source.c_str(), max - 1);
    source[max - 1] = L'\0';
}

}  // namespace DuiLib

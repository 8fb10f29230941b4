#pragma once

#include <atomic>
#include <span>
#include <string>

#include "client/handlers/ControllerServices.h"

// The dispatcher's handlers of chat messages (15, 16, 230, 345) and of annotation rights and
// strokes (303 to 306, 311, 312, 323, 324). They run on the controller thread.
class ChatAnnotationHandlers {
public:
    // The longest chat header shown.
    static constexpr size_t MAX_CHAT_HEADER = 511;

    // The family's rows of the dispatcher's table (MeetingHandlerTable assembles them).
    static std::span<const ControllerServices::HandlerRow> Handlers();

    // Saves a received message with its header in the chat history; installed by the facade,
    // which keeps the history (null: no history).
    using SaveChatFunction = void (*)(const char* sHeader, const char* sMessage);
    static inline std::atomic<SaveChatFunction> m_pSaveChatMessage{nullptr};

    // The header shown above a chat message from iFromUserId for the command.
    static std::string ChatHeader(int iCommand, int iFromUserId);

    static void ChatMessage(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AllowAnnotation(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void DisableAnnotation(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    static void AnnotationStroke(ControllerServices& oController, OwnedMeetingPacket& oPacket);
};
